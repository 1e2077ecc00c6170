// The module's exceptions: mjpeg.Error (a ValueError) with the library's
// result code, mjpeg.OutputTooSmall, and the library's codes mapped to them.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

namespace mjpeg_python {

// Creates mjpeg.Error and mjpeg.OutputTooSmall in the module.
void AddExceptions(pybind11::module_& module);

// Raises mjpeg.Error(message) with code None: a fault the module found
// itself.
[[noreturn]] void ThrowError(const std::string& message);

// Raises what the library's result means: MemoryError for
// MJPEG_ERROR_OUT_OF_MEMORY, RuntimeError for MJPEG_ERROR_INTERNAL,
// mjpeg.OutputTooSmall for MJPEG_ERROR_OUTPUT_TOO_SMALL, mjpeg.Error for
// the others; the message is "<context>: <MJPEG_ResultText>[ (<detail>)]",
// and mjpeg.Error's code is the result.
[[noreturn]] void ThrowResult(int32_t result, const char* context, const std::string& detail = "");

}  // namespace mjpeg_python
