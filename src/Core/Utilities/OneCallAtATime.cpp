/*
 * Refuses overlapping calls on one object by keeping its address in a process-wide set from
 * constructor to destructor.
 */
#include "Core/Utilities/OneCallAtATime.h"

#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_set>

namespace Tarvex3 {

namespace {
std::mutex g_mutex;
std::unordered_set<const void*> g_held;
}  // namespace

OneCallAtATime::OneCallAtATime(const void* object, const char* what) : m_object(object) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // A constructor that throws runs no destructor, so a refused call leaves the holder's entry
  // alone.
  if (!g_held.insert(m_object).second)
    throw std::runtime_error(std::string(what) + " is already running a call in another thread");
}

OneCallAtATime::~OneCallAtATime() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_held.erase(m_object);
}

}  // namespace Tarvex3
