// Device code of the chroma split, compiled to PTX text by clang without the CUDA headers (see
// CMakeLists.txt) and loaded by the driver when an internal decoder starts.
#include "semiplanar_byte.h"

extern "C" __attribute__((global)) void convertSemiplanarToPlanarKernel(const unsigned char* source, int sourcePitch,
                                                           unsigned char* destination, int destinationPitch,
                                                           int width, int height) {
    const int x = __nvvm_read_ptx_sreg_ctaid_x() * __nvvm_read_ptx_sreg_ntid_x() + __nvvm_read_ptx_sreg_tid_x();
    const int y = __nvvm_read_ptx_sreg_ctaid_y() * __nvvm_read_ptx_sreg_ntid_y() + __nvvm_read_ptx_sreg_tid_y();
    ConvertSemiplanarByte(source, sourcePitch, destination, destinationPitch, width, height, x, y);
}
