/*
 * Keeps the lifetime and the shared base state of network objects, and finds the serializer
 * factory for an object by its type number. References are counted inside the object, which
 * deletes itself when the last one is released. Derived classes copy or exchange the base part
 * through AssignBase and SwapBase.
 */
#include "client/netobject.h"

#include <cinttypes>

#include "misc/memory/allocatorselection.h"
#include "log/halviklogger.h"
#include "client/netobjfabric.h"
#include "misc/base/transport_error.h"

CNetObject::CNetObject() : m_pAllocator(GetAllocator(GetAllocatorKind(), true)) {
    m_nRefCount.fetch_add(1, std::memory_order_acq_rel);
}

CNetObject::~CNetObject() = default;

void CNetObject::Deserialize(Platform::INetStream&, uint16_t) {}

void CNetObject::Serialize(Platform::ONetStream&, uint16_t) const {}

CNetObject* CNetObject::AddRef() {
    // Relaxed order is enough here, because the caller already holds a reference that keeps the
    // object alive.
    m_nRefCount.fetch_add(1, std::memory_order_relaxed);
    return this;
}

bool CNetObject::Release() {
    // fetch_sub returns the count before the subtraction, so 1 marks the last reference.
    // Acquire-release order lets the deleting thread see what other threads wrote before their own
    // release.
    if (m_nRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
        return true;
    }
    return false;
}

bool CNetObject::IsKindOf(int32_t type) const {
    return type == kTypeCNetObject;
}

std::string CNetObject::ToString() const {
    // Appended piece by piece: "(" + std::string trips a false -Wrestrict in GCC 12 release builds.
    std::string text = "(";
    text += std::to_string(GetType());
    text += ") ";
    text += std::to_string(reinterpret_cast<uintptr_t>(this));
    return text;
}

void CNetObject::SwapBase(CNetObject& other) {
    // The reference count stays out of the exchange, since it counts the pointers to this address
    // and not the contents.
    std::swap(m_pAllocator, other.m_pAllocator);
    m_attachments.swap(other.m_attachments);
}

void CNetObject::AssignBase(const CNetObject& other) {
    if (this != &other) {
        // The map is copied but its values are shared_ptr, so both objects then share the attached
        // data.
        m_attachments = other.m_attachments;
        m_pAllocator = other.m_pAllocator;
    }
}

void NetObjFabric::Register(int32_t type, std::shared_ptr<INetObjSerializerFactory> factory) {
    m_factories[type] = std::move(factory);
}

INetObjSerializerFactory* NetObjFabric::MakeNewObject(Platform::AsyncSerializable* object) const {
    const CNetObject* netObject = object ? object->GetNetObject() : nullptr;
    // A null object is looked up as type -1 and takes the same logged path as an unregistered
    // type.
    const int32_t type = netObject ? static_cast<const INetObject*>(netObject)->GetType() : -1;
    const auto found = m_factories.find(type);
    if (found == m_factories.end() || !found->second) {
        HALVIK_LOG_ERROR("NetObjFabric::MakeNewObject, can't find type:%d", type);
        return nullptr;
    }
    // The fabric keeps ownership, so the pointer is good only while this registration stays in
    // place.
    return found->second.get();
}

boost::system::error_code NetObjFabric::MissingFactoryError() {
    return {misc::asio::error::kFailedReadClassTag, misc::asio::error::GetMiscTransportCategory()};
}
