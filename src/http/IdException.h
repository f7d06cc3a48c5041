#pragma once

#include "platform/SysUtils.h"

namespace vorbel {

// The root of every failure of the connection server and the HTTP engine.
class EIdException : public Exception {
public:
    using Exception::Exception;
};

}  // namespace vorbel
