/*
 * Stands in for a real renderer device by appending each device call, with its arguments, to one
 * list that tests read back as copies, filtered by kind, cut to the last frame or printed as text.
 * Textures hold their pixels in a staging buffer: Lock with Unlock, or Update, fills it and marks
 * areas dirty, and SetTexture on the device turns the dirty areas into a counted upload. Device
 * and textures each have their own non-recursive mutex, so a function calls the self-locking
 * helpers before it takes the lock itself. A failed Present leaves the device not ready until Init
 * runs again, which also marks the live textures' pictures dirty.
 */
#include "recording_device.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "render/nulldevice.h"

namespace recording {

namespace {

std::string Rect(const QRectF& r) {
    char text[96];
    std::snprintf(text, sizeof text, "(%g,%g %gx%g)", r.x(), r.y(), r.width(), r.height());
    return text;
}

const char* Name(Call::Kind kind) {
    switch (kind) {
        case Call::Init: return "Init";
        case Call::Resize: return "Resize";
        case Call::BeginDraw: return "BeginDraw";
        case Call::EndDraw: return "EndDraw";
        case Call::SetBlendMode: return "SetBlendMode";
        case Call::SetViewport: return "SetViewport";
        case Call::DrawRect: return "DrawRect";
        case Call::DrawTriangleStrip: return "DrawTriangleStrip";
        case Call::CopyToScreen: return "CopyToScreen";
        case Call::Present: return "Present";
        case Call::ReadPixels: return "ReadPixels";
        case Call::SetTexture: return "SetTexture";
        case Call::PushState: return "PushState";
        case Call::PopState: return "PopState";
        case Call::LoadMatrix: return "LoadMatrix";
    }
    // Reached only by a value outside the enum; with no default label, a compiler that checks
    // switches can point out a kind added without a name.
    return "?";
}

}  // namespace

std::string Describe(const Call& call) {
    std::string text = Name(call.kind);
    char more[64];
    switch (call.kind) {
        case Call::DrawRect:
            // The colour is padded to eight hex digits, so a zero alpha still shows: 0x00ff0000
            // prints as #00ff0000.
            std::snprintf(more, sizeof more, " #%08" PRIx32 " r%d", call.colour, call.value);
            return text + " " + Rect(call.destination) + " <- " + Rect(call.source) + more;
        case Call::SetTexture:
            std::snprintf(more, sizeof more, " %d%s", call.value, call.filtered ? " filtered" : "");
            return text + more;
        case Call::SetBlendMode:
        case Call::LoadMatrix:
            return text + " " + std::to_string(call.value);
        case Call::DrawTriangleStrip:
            return text + " " + std::to_string(call.vertices);
        case Call::Init:
        case Call::Resize:
        case Call::SetViewport:
        case Call::CopyToScreen:
        case Call::Present:
        case Call::ReadPixels:
            return text + " " + Rect(QRectF(call.rect.x(), call.rect.y(), call.rect.width(), call.rect.height()));
        default:
            return text;
    }
}

RecordingTexture::RecordingTexture(RecordingDevice& owner, int number, const QSize& granularity, bool filtered)
    : m_owner(owner), m_number(number), m_granularity(granularity), m_bFiltered(filtered) {}

// Only the flag changes: the staging pixels stay, which is what lets RestoreDeviceObjects offer
// them for upload again.
void RecordingTexture::ReleaseDeviceObjects() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bReleased = true;
}

void RecordingTexture::RestoreDeviceObjects() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bReleased = false;
    // A texture that was never given storage has nothing to upload. Otherwise the whole picture
    // replaces the pending areas, so the next Bind counts a full upload.
    if (!m_staging.empty()) {
        m_dirty.clear();
        m_dirty.append(QRect(QPoint(0, 0), m_pictureSize));
    }
}

// The mutex is held only during this call, while the caller writes through the returned pointer
// afterwards. A later Lock that needs a larger buffer can move the staging memory, so the pointer
// must not be kept across it. Gives null while there is no storage.
uint8_t* RecordingTexture::Lock(const QSize& size, int& pitch, bool planar) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pictureSize = size;
    QSize alloc = m_allocSize;
    // Outgrowing the allocation in one dimension is enough to grow it; a smaller picture keeps the
    // old allocation and covers just part of it.
    if (size.width() > alloc.width() || size.height() > alloc.height())
        alloc = render::GrowToCover(alloc, size, m_granularity);
    if (alloc != m_allocSize || planar != m_bPlanar) {
        m_allocSize = alloc;
        const std::size_t area = static_cast<std::size_t>(std::max(0, alloc.width())) * std::max(0, alloc.height());
        // Planar needs a full luma plane plus two quarter-size chroma planes, packed needs four
        // bytes a pixel: an allocation of 64x48 takes 4608 or 12288 bytes.
        const std::size_t need = planar ? area * 3 / 2 : area * 4;
        // The buffer never shrinks, so going from packed to planar at the same size changes the
        // pitch and layout but keeps the memory.
        if (m_staging.size() < need) m_staging.resize(need);
        m_nPitch = planar ? alloc.width() : alloc.width() * 4;
        m_bPlanar = planar;
    }
    pitch = m_nPitch;
    return m_staging.empty() ? nullptr : m_staging.data();
}

void RecordingTexture::Unlock() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dirty.clear();
    m_dirty.append(QRect(QPoint(0, 0), m_pictureSize));
}

// Lock takes and releases the mutex itself, so it must not be held yet here; it is taken further
// down just for the dirty list.
void RecordingTexture::Update(const uint8_t* pixels, const QSize& size, int stride, const QList<QRect>* rects) {
    int pitch = 0;
    uint8_t* staging = Lock(size, pitch, false);
    if (!staging || !pixels) return;
    const QRect picture(QPoint(0, 0), size);
    QList<QRect> copied;
    for (const QRect& rect : rects ? *rects : QList<QRect>{picture}) {
        // Clipping keeps the copy inside both the source picture and the staging buffer; a
        // rectangle wholly outside is neither copied nor marked dirty.
        const QRect r = rect.intersected(picture);
        if (r.isEmpty()) continue;
        render::CopyRect32(pixels, stride, staging, pitch, r, r.topLeft());
        copied.append(r);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Partial updates add up until the next Bind, whereas a full one makes the earlier areas
    // redundant and replaces them.
    if (rects) {
        m_dirty.append(copied);
    } else {
        m_dirty.clear();
        m_dirty.append(picture);
    }
}

void RecordingTexture::ReadPixels(const QRect& rect, uint8_t* destination, int stride) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!destination || m_bPlanar || m_staging.empty()) return;
    // The limit is the allocation, not the picture. The destination offset makes up for what was
    // clipped: a rectangle starting at x = -2 is read from x = 0 and written two pixels in,
    // leaving the first two untouched.
    const QRect r = rect.intersected(QRect(QPoint(0, 0), m_allocSize));
    if (!r.isEmpty()) render::CopyRect32(m_staging.data(), m_nPitch, destination, stride, r, r.topLeft() - rect.topLeft());
}

// The share of the allocation that the picture covers, as texture coordinates: 64x48 in an
// allocation of 128x64 gives 0.5 x 0.75.
QRectF RecordingTexture::GetTextureRect() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_allocSize.width() <= 0 || m_allocSize.height() <= 0) return QRectF(0, 0, 0, 0);
    return QRectF(0, 0, double(m_pictureSize.width()) / m_allocSize.width(),
                  double(m_pictureSize.height()) / m_allocSize.height());
}

QSize RecordingTexture::GetPictureSize() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pictureSize;
}

// Asks the device on each call, so the device must still exist then.
bool RecordingTexture::SupportsYuv() const { return m_owner.YuvSupported(); }

QSize RecordingTexture::AllocSize() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_allocSize;
}

int RecordingTexture::Pitch() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nPitch;
}

bool RecordingTexture::Planar() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bPlanar;
}

bool RecordingTexture::Filtered() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bFiltered;
}

std::size_t RecordingTexture::StagingBytes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_staging.size();
}

QList<QRect> RecordingTexture::Dirty() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dirty;
}

QList<QRect> RecordingTexture::LastUpload() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastUpload;
}

int RecordingTexture::Uploads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_uploads;
}

void RecordingTexture::Bind(bool filtered) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bFiltered = filtered;
    // The filter is already updated, but a bind with nothing dirty is no upload: the count and the
    // last upload's areas stay as they were.
    if (m_dirty.isEmpty()) return;
    m_lastUpload = m_dirty;
    m_dirty.clear();
    ++m_uploads;
}

bool RecordingDevice::IsReady() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bReady;
}

void RecordingDevice::Init(QWidget*, const QSize& clientSize, bool& created) {
    Call call(Call::Init);
    call.rect = QRect(QPoint(0, 0), clientSize);
    Add(call);
    // Add and Textures both lock m_mutex, so they have to run before this function takes it.
    std::vector<std::shared_ptr<RecordingTexture>> live = Textures();
    std::lock_guard<std::mutex> lock(m_mutex);
    // The first Init makes the device; later ones reset it in place, as a lost device comes back.
    created = m_inits == 0;
    ++m_inits;
    m_bReady = true;
    if (!created)
        for (auto& texture : live) {
            // The pair re-marks each picture as dirty, so tests see a fresh upload at the next
            // bind after a reset.
            texture->ReleaseDeviceObjects();
            texture->RestoreDeviceObjects();
        }
}

void RecordingDevice::Resize(const QSize& clientSize) {
    Call call(Call::Resize);
    call.rect = QRect(QPoint(0, 0), clientSize);
    Add(call);
}

void RecordingDevice::BeginDraw() {
    Add(Call(Call::BeginDraw));
}

void RecordingDevice::EndDraw() {
    Add(Call(Call::EndDraw));
}

void RecordingDevice::SetBlendMode(int mode) {
    Call call(Call::SetBlendMode);
    call.value = mode;
    Add(call);
}

void RecordingDevice::SetViewport(const QRect& rect) {
    Call call(Call::SetViewport);
    call.rect = rect;
    Add(call);
}

void RecordingDevice::DrawRect(const QRectF& destination, const QRectF& source, uint32_t colour, int rotation) {
    Call call(Call::DrawRect);
    call.destination = destination;
    call.source = source;
    call.colour = colour;
    call.value = rotation;
    Add(call);
}

void RecordingDevice::DrawTriangleStrip(const uint8_t*, std::size_t bytes) {
    Call call(Call::DrawTriangleStrip);
    // The division drops an incomplete vertex at the end; the vertex data itself is not kept.
    call.vertices = bytes / sizeof(render::MeshVertex);
    Add(call);
}

// Copies the vertices without converting them, so DrawTriangleStrip counts exactly mesh.size()
// from these bytes.
void RecordingDevice::PrepareVertices(const std::vector<render::MeshVertex>& mesh, std::vector<uint8_t>& bytes) {
    bytes.resize(mesh.size() * sizeof(render::MeshVertex));
    if (!mesh.empty()) std::memcpy(bytes.data(), mesh.data(), bytes.size());
}

void RecordingDevice::CopyToScreen(const QRect& region) {
    Call call(Call::CopyToScreen);
    call.rect = region;
    Add(call);
}

bool RecordingDevice::Present(const QRect& region) {
    Call call(Call::Present);
    call.rect = region;
    Add(call);
    std::lock_guard<std::mutex> lock(m_mutex);
    // The call is recorded even when it fails. After FailPresents(1) the first Present returns
    // false and clears the ready flag, and later ones return false too until Init sets it again.
    if (m_failPresents > 0) {
        --m_failPresents;
        m_bReady = false;
        return false;
    }
    return m_bReady;
}

// Replaces any failures still pending; 0 cancels them but does not make a device ready again.
void RecordingDevice::FailPresents(int count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failPresents = count;
}

void RecordingDevice::ReadPixels(const QRect& rect, uint8_t* destination, int stride) {
    Call call(Call::ReadPixels);
    call.rect = rect;
    Add(call);
    if (!destination || !IsReady()) return;
    // Rows are placed by stride, so padding between them stays untouched. The colour is copied as
    // it lies in memory: on a little-endian machine 0xff102030 becomes the bytes 30 20 10 ff.
    for (int y = 0; y < rect.height(); ++y)
        for (int x = 0; x < rect.width(); ++x)
            std::memcpy(destination + static_cast<std::ptrdiff_t>(y) * stride + x * 4, &m_readColour, 4);
}

std::shared_ptr<render::ITexture> RecordingDevice::CreateTexture(const QSize& granularity, bool filtered) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Numbers start at 1 and are not reused, which leaves 0 in a SetTexture call to mean no
    // texture. The list holds weak pointers, so the device does not keep a texture alive by having
    // created it.
    auto texture = std::make_shared<RecordingTexture>(*this, m_nextNumber++, granularity, filtered);
    m_textures.push_back(texture);
    return texture;
}

void RecordingDevice::SetTexture(std::shared_ptr<render::ITexture> texture, bool filtered) {
    Call call(Call::SetTexture);
    call.filtered = filtered;
    if (texture) {
        auto* mine = dynamic_cast<RecordingTexture*>(texture.get());
        // Thrown before anything is recorded or bound, so the current texture stays in place.
        if (!mine) throw std::invalid_argument("recording device: texture of another device");
        call.value = mine->Number();
        mine->Bind(filtered);
    }
    Add(call);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Holding the bound texture keeps it alive, and listed by Textures(), until another SetTexture
    // replaces it.
    m_pCurrent = std::move(texture);
}

void RecordingDevice::PushState() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // One level is allowed: the first push finds 0, a second finds 1 and throws before it is
        // recorded. The inner scope frees the mutex for Add.
        if (m_depth++ != 0) throw std::logic_error("recording device: PushState nested");
    }
    Add(Call(Call::PushState));
}

void RecordingDevice::PopState() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_depth-- != 1) throw std::logic_error("recording device: PopState without PushState");
    }
    Add(Call(Call::PopState));
}

void RecordingDevice::LoadMatrix(const render::Matrix4d& matrix, int kind) {
    Call call(Call::LoadMatrix);
    call.value = kind;
    call.matrix = matrix;
    Add(call);
}

// Takes the mutex itself, so callers must not hold it.
void RecordingDevice::Add(Call call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(std::move(call));
}

// Returns a copy, so a test can walk it while other threads go on adding calls.
std::vector<Call> RecordingDevice::Calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

std::vector<Call> RecordingDevice::Calls(Call::Kind kind) const {
    std::vector<Call> out;
    for (const Call& call : Calls())
        if (call.kind == kind) out.push_back(call);
    return out;
}

// Searches backwards for the last EndDraw, then for its BeginDraw, so a frame still being drawn is
// ignored. For Init, BeginDraw, DrawRect, EndDraw, Present, end stops at 4 and begin at 1, giving
// the three calls from BeginDraw to EndDraw.
std::vector<Call> RecordingDevice::LastFrame() const {
    const std::vector<Call> calls = Calls();
    std::size_t end = calls.size();
    while (end > 0 && calls[end - 1].kind != Call::EndDraw) --end;
    if (end == 0) return {};
    std::size_t begin = end - 1;
    while (begin > 0 && calls[begin].kind != Call::BeginDraw) --begin;
    // The search can stop at index 0 without a match, for example when Clear ran in the middle of
    // a frame.
    if (calls[begin].kind != Call::BeginDraw) return {};
    return std::vector<Call>(calls.begin() + static_cast<std::ptrdiff_t>(begin), calls.begin() + static_cast<std::ptrdiff_t>(end));
}

std::size_t RecordingDevice::Count(Call::Kind kind) const { return Calls(kind).size(); }

// Forgets only the calls; textures, their numbers, the ready flag and the count of Inits carry on.
void RecordingDevice::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

std::string RecordingDevice::Transcript() const {
    std::string text;
    for (const Call& call : Calls()) text += Describe(call) + "\n";
    return text;
}

// Textures already destroyed are skipped, and the returned pointers keep the others alive while
// the caller holds them.
std::vector<std::shared_ptr<RecordingTexture>> RecordingDevice::Textures() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::shared_ptr<RecordingTexture>> live;
    for (const auto& weak : m_textures)
        if (auto texture = weak.lock()) live.push_back(texture);
    return live;
}

}  // namespace recording
