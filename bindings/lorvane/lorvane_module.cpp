#include <pybind11/pybind11.h>

// Variational circuits and adjoint gradients. The classes are registered as the
// variational core lands; the module already joins the shared binding registry.
PYBIND11_MODULE(lorvane, m) { (void)m; }
