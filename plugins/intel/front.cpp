/*
 * Builds and runs the chain of converters between the host and the decoder. CreateIntelConverter
 * makes a MediaSdkDecoderMC1, whose Init creates the decoder, and wraps it in a
 * PassThroughConverter; Convert, IsSupported and LastStatus then travel down that chain. The
 * middle object is also the logger for the other two, so it has to live as long as they do. Its
 * Init must succeed before other calls, because they use m_pInner unchecked.
 */
#include "plugins/intel/front.h"

#include "plugins/intel/decoder.h"

namespace intelqs {

namespace {

std::atomic<int32_t> g_nInstances{0};

// The logger's level is a lower bound: at level 2 a message of level 3 passes and one of level 0
// does not. A null logger wants nothing.
bool Wants(Halvik8::ILogger* logger, uint32_t level) {
    return logger && static_cast<uint32_t>(logger->GetLevel()) <= level;
}

}  // namespace

MediaSdkDecoderMC1::MediaSdkDecoderMC1() : LoggerDecorator(this, "Intel Quick Sync") {}

int MediaSdkDecoderMC1::Init(const char* codec, MFF::IMultimediaFrameFactory* factory) {
    m_pFactory = factory;
    m_pInner.reset(CreateConverter(codec, this, factory));
    return m_pInner ? 0 : -1;
}

MFF::IMultimediaBuffer* MediaSdkDecoderMC1::Convert(MFF::IMultimediaBuffer* input, uint32_t parameter) {
    return m_pInner->Convert(input, parameter);
}

bool MediaSdkDecoderMC1::IsSupported(MFF::IMultimediaBuffer* input, uint32_t parameter) {
    return input && m_pInner->IsSupported(input, parameter);
}

int MediaSdkDecoderMC1::LastStatus() { return m_pInner->LastStatus(); }

PassThroughConverter::PassThroughConverter(MediaSdkDecoderMC1* decoder, const char* codec, Halvik8::ILogger* logger)
    : m_pLogger(logger), m_pDecoder(decoder), m_options(DiagnosticOptions::Read()),
      m_nInstance(g_nInstances.fetch_add(1)), m_sCodec(codec ? codec : "") {
    if (Wants(m_pLogger, 0))
        m_pLogger->Log(0, __FILE__, __LINE__, "PassThroughConverter::PassThroughConverter",
                       ("Decoder was created for codec: " + m_sCodec).c_str());
}

// The logger is the object m_pDecoder owns; it is still alive here because members are destroyed
// after the destructor's body.
PassThroughConverter::~PassThroughConverter() {
    if (Wants(m_pLogger, 0))
        m_pLogger->Log(0, __FILE__, __LINE__, "PassThroughConverter::~PassThroughConverter",
                       ("Decoder was deleted for codec: " + m_sCodec +
                        ". Frame processed count : " + std::to_string(m_nProcessed))
                           .c_str());
}

MFF::IMultimediaBuffer* PassThroughConverter::Convert(MFF::IMultimediaBuffer* input, uint32_t parameter) {
    // Counted before the checks, so a rejected input uses up a number too. The count starts at -1,
    // which gives the first call number 0 in the dump.
    ++m_nProcessed;
    if (!input || input->GetKind() != MFF::kKindCompressed) return nullptr;
    auto* compressed = static_cast<MFF::ICompressedBuffer*>(input->QueryContract(MFF::kContractCompressed));
    if (!compressed) return nullptr;
    if (m_options.dumpMode == 1) m_options.Dump(compressed->GetData(), compressed->GetSize(), m_nInstance, m_nProcessed);
    return m_pDecoder->Convert(input, parameter);
}

void PassThroughConverter::Reset() {
    if (Wants(m_pLogger, 3)) m_pLogger->Log(3, __FILE__, __LINE__, "PassThroughConverter::Reset", "Reset");
    m_pDecoder->Reset();
}

bool PassThroughConverter::IsSupported(MFF::IMultimediaBuffer* input, uint32_t parameter) {
    // m_pDecoder is held as the basic interface, so newer methods are reached by a cast that may
    // fail; the answer is then false here and -1 in LastStatus.
    auto* decoder = dynamic_cast<MCSDK::IMediaConverter2*>(m_pDecoder.get());
    return decoder && decoder->IsSupported(input, parameter);
}

int PassThroughConverter::LastStatus() {
    auto* decoder = dynamic_cast<MCSDK::IMediaConverter3*>(m_pDecoder.get());
    return decoder ? decoder->LastStatus() : -1;
}

MCSDK::IMediaConverter* CreateIntelConverter(const char* codec, MFF::IMultimediaFrameFactory* factory) {
    // Until release() the holder frees the front through Release() if Init fails; afterwards the
    // PassThroughConverter owns it.
    std::unique_ptr<MediaSdkDecoderMC1, ReleaseConverter> front(new MediaSdkDecoderMC1());
    if (front->Init(codec, factory) != 0) return nullptr;
    Halvik8::ILogger* logger = front.get();
    MediaSdkDecoderMC1* decoder = front.release();
    return new PassThroughConverter(decoder, codec, logger);
}

}  // namespace intelqs
