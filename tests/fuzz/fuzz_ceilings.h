#pragma once
// The fuzz entries read with small reader ceilings, so every input costs a fraction of a
// second and the time goes to the grammar rather than to large registers.
#include "compiler/BuildQProg.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TarvexCompiler::ReaderLimits limits;
  limits.max_register = 64;
  limits.max_work = 4096;
  TarvexCompiler::set_reader_limits(limits);
  return 0;
}
