#pragma once
// The base of every network object: an intrusive reference count, a type identifier, a one-line
// description, byte forms on a net stream, and the lookup of its asynchronous serializer.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <boost/system/error_code.hpp>

#include "processglobals/inetobject.h"
#include "misc/memory/stlnumaallocator.h"

namespace Platform {
class INetStream;
class ONetStream;
}  // namespace Platform

class CNetObject;
class NetObjFabric;

// Type identifiers; shared with the live-object counters.
enum NetObjectType : int32_t {
    kTypeVideoFrameEx = 0,
    kTypeVideoFrame = 1,
    kTypeAudioFrame = 2,
    kTypeReact = 3,
    kTypeEvent = 4,
    kTypeMsg = 5,
    kTypeCNetObject = 13,
};

namespace Platform {

// What a transport drives to send or receive one object; made by the factories of a NetObjFabric.
class IAsyncSerializer {
public:
    virtual ~IAsyncSerializer() = default;
};

class AsyncSerializable {
public:
    virtual ~AsyncSerializable() = default;
    virtual CNetObject* GetNetObject() = 0;
    virtual const CNetObject* GetNetObjectConst() const = 0;
    virtual std::shared_ptr<IAsyncSerializer> MakeAsyncSerializer(NetObjFabric& fabric,
                                                                  boost::system::error_code& ec) = 0;
};

}  // namespace Platform

class CNetObject : public Platform::AsyncSerializable, public INetObject {
public:
    using Attachments = NumaMap<std::string, std::shared_ptr<void>>;

    ~CNetObject() override;
    CNetObject(const CNetObject&) = delete;
    CNetObject& operator=(const CNetObject&) = delete;

    CNetObject* GetNetObject() override { return this; }
    const CNetObject* GetNetObjectConst() const override { return this; }

    // Format numbers select the byte form; the base has none.
    virtual void Deserialize(Platform::INetStream& stream, uint16_t format);
    virtual void Serialize(Platform::ONetStream& stream, uint16_t format) const;

    virtual CNetObject* AddRef();
    // True when this call dropped the last reference and deleted the object.
    virtual bool Release();
    virtual bool IsKindOf(int32_t type) const;

    int32_t GetType() const override { return kTypeCNetObject; }
    // "(" type ") " address
    std::string ToString() const override;

    int32_t RefCount() const { return m_nRefCount.load(std::memory_order_relaxed); }

protected:
    // Born holding one reference, owned by the creator.
    CNetObject();

    void SwapBase(CNetObject& other);
    void AssignBase(const CNetObject& other);

    std::atomic<int32_t> m_nRefCount{0};
    MFF::IAllocator* m_pAllocator = nullptr;
    Attachments m_attachments;
};

// boost::intrusive_ptr hooks.
inline void intrusive_ptr_add_ref(CNetObject* object) { object->AddRef(); }
inline void intrusive_ptr_release(CNetObject* object) { object->Release(); }
