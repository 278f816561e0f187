#pragma once
// The exception of every CUDA and NVDEC failure in the plug-in.
#include <exception>
#include <string>

#include <ffnvcodec/dynlink_cuda.h>

namespace nvdec {

class NVDECException : public std::exception {
public:
    NVDECException(const std::string& message, int code, const std::string& function)
        : m_sMessage(" Function '" + function + "' has failed. Error code : " + std::to_string(code) +
                     ", message: " + message + "\n"),
          m_nCode(code) {}
    const char* what() const noexcept override { return m_sMessage.c_str(); }
    int Code() const { return m_nCode; }

private:
    std::string m_sMessage;
    int m_nCode;
};

// Throws the "CUDA driver API error" exception for a failed driver result.
void ThrowOnCudaError(CUresult result, const char* function);

}  // namespace nvdec
