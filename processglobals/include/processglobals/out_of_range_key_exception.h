/*
 * Exception that KeyRegistry::Create throws when it has no fresh key number left to hand out.
 */
#pragma once

#include <exception>

#include "processglobals/export.h"

class SENTARA_PG_API OutOfRangeKeyException : public std::exception {
public:
    OutOfRangeKeyException() noexcept;
    ~OutOfRangeKeyException() override;
    const char* what() const noexcept override;
};
