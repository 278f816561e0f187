/*
 * Reads four decompressor switches from the settings into a function-local static, so concurrent
 * first callers wait for one single read and later changes to the settings have no effect until
 * the process restarts.
 */
#include "compress_1/src/codecoptions.h"

#include "misc/files/properties.h"

namespace codec {

const CodecCheckOptions& GetCodecCheckOptions() {
    static const CodecCheckOptions options = [] {
        CodecCheckOptions read;
        properties::ReadOnlyConfig key("SOFTWARE\\Halvik\\Sentara\\Video");
        read.CheckInputFrame = key.GetInt("CheckInputFrame", 0) != 0;
        read.CheckOutputFrame = key.GetInt("CheckOutputFrame", 0) != 0;
        read.CheckCRC = key.GetInt("CheckCRC", 0) != 0;
        read.ExtractWidth = key.GetInt("ExtractWidth", 1) != 0;
        return read;
    }();
    return options;
}

}  // namespace codec
