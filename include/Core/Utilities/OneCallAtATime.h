#pragma once
// Keeps an object in one call at a time. The Python modules run long calls without the
// GIL, and their objects share parts across modules (a variational gate of the companion
// module holds expressions over a lorvane circuit's parameter), so the record of what is
// held lives here, once for the process: a call of one module sees what another holds.
namespace Tarvex3 {

/// Holds `object` for its lifetime. While another guard holds it, construction throws
/// std::runtime_error "<what> is already running a call in another thread".
class OneCallAtATime {
 public:
  OneCallAtATime(const void* object, const char* what);
  ~OneCallAtATime();
  OneCallAtATime(const OneCallAtATime&) = delete;
  OneCallAtATime& operator=(const OneCallAtATime&) = delete;

 private:
  const void* m_object;
};

}  // namespace Tarvex3
