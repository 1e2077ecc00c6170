// The module's exceptions and the library's result codes as Python errors.
#include "errors.h"

#include "mjpegx.h"

namespace py = pybind11;

namespace mjpeg_python {

namespace {

// One reference each, held for the life of the process, as module attributes
// can be deleted.
PyObject* errorType = nullptr;
PyObject* outputTooSmallType = nullptr;

// Builds the exception instance itself, since `code` has to be set on the object before it is
// raised. If the call or the attribute assignment fails, Python already has that failure as its
// current error, and the throw below carries it instead.
[[noreturn]] void Raise(PyObject* type, const std::string& message, PyObject* code) {
  const py::str text(message);
  PyObject* const error = PyObject_CallFunctionObjArgs(type, text.ptr(), nullptr);
  if (error != nullptr) {
    if (PyObject_SetAttrString(error, "code", code) == 0) PyErr_SetObject(type, error);
    // PyErr_SetObject takes its own reference, so the one from the call is dropped on both paths.
    Py_DECREF(error);
  }
  throw py::error_already_set();
}

// Puts `code` = None in the class dictionary, so an instance made without Raise still has the
// attribute. The caller owns the returned reference.
PyObject* NewType(const char* name, const char* doc, PyObject* base) {
  PyObject* const attributes = Py_BuildValue("{s:O}", "code", Py_None);
  if (attributes == nullptr) throw py::error_already_set();
  PyObject* const type = PyErr_NewExceptionWithDoc(name, doc, base, attributes);
  Py_DECREF(attributes);
  if (type == nullptr) throw py::error_already_set();
  return type;
}

}  // namespace

// Must run before ThrowError or ThrowResult, which use the two types stored here. Error comes
// first because it is the base of OutputTooSmall, so `except mjpeg.Error` catches both.
void AddExceptions(py::module_& module) {
  errorType = NewType("mjpeg.Error",
                      "A frame, buffer or setting that the encoder cannot take (a ValueError).\n\n"
                      "``code`` is the library's negative result code (MJPEG_ERROR_...) when the\n"
                      "library reported the fault, None when the module found it itself.",
                      PyExc_ValueError);
  // The borrow adds a reference for the module to own, leaving the static pointer its own.
  module.add_object("Error", py::reinterpret_borrow<py::object>(errorType));
  outputTooSmallType = NewType("mjpeg.OutputTooSmall",
                               "The JPEG stream does not fit the buffer passed as ``out``;\n"
                               "nothing was reported written. ``Encoder.max_frame_size`` bytes\n"
                               "always suffice.",
                               errorType);
  module.add_object("OutputTooSmall", py::reinterpret_borrow<py::object>(outputTooSmallType));
}

void ThrowError(const std::string& message) { Raise(errorType, message, Py_None); }

void ThrowResult(int32_t result, const char* context, const std::string& detail) {
  std::string message = std::string(context) + ": " + MJPEG_ResultText(result);
  if (!detail.empty()) message += " (" + detail + ")";
  switch (result) {
    // This case and the next only set Python's error; the throw after the switch turns it into the
    // C++ exception. Neither carries a `code`.
    case MJPEG_ERROR_OUT_OF_MEMORY: PyErr_SetString(PyExc_MemoryError, message.c_str()); break;
    case MJPEG_ERROR_INTERNAL: PyErr_SetString(PyExc_RuntimeError, message.c_str()); break;
    default: {
      // For example, result -15 raises OutputTooSmall with code -15, and -12 raises Error with
      // code -12. Raise does not return, so this branch never reaches the final throw.
      PyObject* const type =
          result == MJPEG_ERROR_OUTPUT_TOO_SMALL ? outputTooSmallType : errorType;
      const py::int_ code(result);
      Raise(type, message, code.ptr());
    }
  }
  throw py::error_already_set();
}

}  // namespace mjpeg_python
