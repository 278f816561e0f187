#pragma once
// Type identifier to serializer factory, filled by whoever drives asynchronous transport.
#include <cstdint>
#include <memory>
#include <unordered_map>

#include <boost/system/error_code.hpp>

#include "client/netobject.h"

class VideoFrame;
class VideoFrameEx;
class Msg;
class Event;
class React;

class INetObjSerializerFactory {
public:
    using SerializerPtr = std::shared_ptr<Platform::IAsyncSerializer>;
    virtual ~INetObjSerializerFactory() = default;
    virtual SerializerPtr ForVideoFrameEx(SerializerPtr& out, VideoFrameEx* object, boost::system::error_code& ec) = 0;
    virtual SerializerPtr ForVideoFrame(SerializerPtr& out, VideoFrame* object, boost::system::error_code& ec) = 0;
    virtual SerializerPtr ForReact(SerializerPtr& out, React* object, boost::system::error_code& ec) = 0;
    virtual SerializerPtr ForEvent(SerializerPtr& out, Event* object, boost::system::error_code& ec) = 0;
    virtual SerializerPtr ForMsg(SerializerPtr& out, Msg* object, boost::system::error_code& ec) = 0;
};

class NetObjFabric {
public:
    void Register(int32_t type, std::shared_ptr<INetObjSerializerFactory> factory);
    // The factory of the object's type, or null (logged).
    INetObjSerializerFactory* MakeNewObject(Platform::AsyncSerializable* object) const;

    // The "failed to read class tag" error that a missing factory gives.
    static boost::system::error_code MissingFactoryError();

private:
    std::unordered_map<int32_t, std::shared_ptr<INetObjSerializerFactory>> m_factories;
};

// The three steps every concrete class takes in MakeAsyncSerializer.
template <class Object, class Method>
std::shared_ptr<Platform::IAsyncSerializer> MakeSerializerThrough(NetObjFabric& fabric, Object* object, Method method,
                                                                  boost::system::error_code& ec) {
    INetObjSerializerFactory* factory = fabric.MakeNewObject(object);
    if (!factory) {
        ec = NetObjFabric::MissingFactoryError();
        return {};
    }
    INetObjSerializerFactory::SerializerPtr out;
    return (factory->*method)(out, object, ec);
}
