#pragma once

#include <cstdint>
#include <string>

#include "processglobals/export.h"

// The view of a network object that the live-object counters read: its kind and its one-line text.
class SENTARA_PG_API INetObject {
public:
    INetObject();
    INetObject(const INetObject&);
    INetObject& operator=(const INetObject&);
    virtual ~INetObject();
    virtual int32_t GetType() const = 0;
    virtual std::string ToString() const = 0;
};
