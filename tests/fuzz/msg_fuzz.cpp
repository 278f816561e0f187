// Message readers over outside bytes: byte forms 1 and 2 with their zipped variants, the text
// line and the parameter text. The first byte picks the reader.
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "client/msg.h"
#include "misc/files/netstream.h"
#include "client/vectorstreambuf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::vector<uint8_t> bytes(data + 1, data + size);
    Msg::SetMaxInflatedSize(1 << 20);
    try {
        Msg msg("", "", "");
        switch (data[0] % 4) {
            case 0:
            case 1: {
                VectorIStreamBuf buffer(bytes);
                Platform::INetStream stream(&buffer, nullptr);
                msg.Deserialize(stream, data[0] % 4 == 1 ? 2 : 1);
                // What was read must write back in both forms or be refused cleanly.
                std::vector<uint8_t> out;
                VectorOStreamBuf sink(out);
                Platform::ONetStreamImpl writer(&sink);
                msg.Serialize(writer, 2);
                break;
            }
            case 2: {
                const std::string text(bytes.begin(), bytes.end());
                Msg::Parse(text.c_str(), msg.m_sSourceType, msg.m_sSourceId, msg.m_sAction, msg.m_parameters,
                           msg.m_blocks);
                // A line the writer produces must parse back to the same parameters.
                const std::string line = msg.ToLine(true, false);
                if (!line.empty()) {
                    Msg again("", "", "");
                    Msg::Parse(line.c_str(), again.m_sSourceType, again.m_sSourceId, again.m_sAction,
                               again.m_parameters, again.m_blocks);
                    for (const auto& [name, value] : again.m_parameters) {
                        if (msg.GetParam(name) != value) __builtin_trap();
                    }
                }
                break;
            }
            default: {
                const std::string text(bytes.begin(), bytes.end());
                msg.SetParamsFromText(text.c_str());
                break;
            }
        }
    } catch (const std::exception&) {
        // A clear error is an accepted outcome.
    }
    return 0;
}
