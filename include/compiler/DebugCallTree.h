#pragma once
// The per-run call-tree record that every part of the reader shares; it is created
// with a name and otherwise only carried along.
#include <deque>
#include <string>

class DebugCallTree {
 public:
  explicit DebugCallTree(const char* name) : DebugCallTree(std::string(name ? name : "")) {}
  explicit DebugCallTree(const std::string&) {}

  std::deque<int> parents{-1};
  std::deque<std::string> names;
  long currentIndex = -1;
};
