/*
 * Implements the typed property calls on top of the virtual getProperty and setProperty, so a
 * backend supplies only the untyped pair. The reads and both translate calls go through readAs,
 * which hands over a value only when it holds the caller's type. setFloat64 just wraps its
 * argument and returns the backend's status.
 */
#include "platform/hal/ISoundServer.h"

#include <utility>

namespace quavermint::hal {

namespace {
template <typename T>
Status readAs(const ISoundServer& server, ObjectId object, const PropertyAddress& address,
              const PropertyValue& qualifier, T& out)
{
    // Reading into a local keeps `out` unchanged both when the read fails and when the type is
    // wrong.
    PropertyValue value;
    const Status status = server.getProperty(object, address, qualifier, value);
    if (status != Status::ok) {
        return status;
    }
    // The match is exact, with no numeric conversion: a property holding std::uint32_t, read
    // through getInt32, gives badPropertySize.
    T* typed = std::get_if<T>(&value);
    if (typed == nullptr) {
        return Status::badPropertySize;
    }
    out = std::move(*typed);
    return Status::ok;
}
} // namespace

Status ISoundServer::getUInt32(ObjectId object, const PropertyAddress& address, std::uint32_t& out) const
{
    return readAs(*this, object, address, {}, out);
}

Status ISoundServer::getInt32(ObjectId object, const PropertyAddress& address, std::int32_t& out) const
{
    return readAs(*this, object, address, {}, out);
}

Status ISoundServer::getFloat64(ObjectId object, const PropertyAddress& address, double& out) const
{
    return readAs(*this, object, address, {}, out);
}

Status ISoundServer::getString(ObjectId object, const PropertyAddress& address, std::string& out) const
{
    return readAs(*this, object, address, {}, out);
}

Status ISoundServer::getObjectList(ObjectId object, const PropertyAddress& address, ObjectList& out) const
{
    return readAs(*this, object, address, {}, out);
}

Status ISoundServer::getBufferLayout(ObjectId object, const PropertyAddress& address, BufferLayout& out) const
{
    return readAs(*this, object, address, {}, out);
}

Status ISoundServer::getStereoPair(ObjectId object, const PropertyAddress& address, StereoPair& out) const
{
    return readAs(*this, object, address, {}, out);
}

Status ISoundServer::getStreamFormat(ObjectId object, const PropertyAddress& address, StreamFormat& out) const
{
    return readAs(*this, object, address, {}, out);
}

Status ISoundServer::setFloat64(ObjectId object, const PropertyAddress& address, double value)
{
    return setProperty(object, address, PropertyValue{value});
}

Status ISoundServer::translatePidToProcessObject(std::int32_t pid, ObjectId& processObject) const
{
    // The pid travels as the qualifier. kNoObject is an ordinary ObjectId to readAs and passes
    // with ok, so callers must test the id as well as the status.
    return readAs(*this, kSystemObject, globalAddress(Selector::translatePidToProcessObject), PropertyValue{pid},
                  processObject);
}

Status ISoundServer::translateUidToDevice(const std::string& uid, ObjectId& device) const
{
    // Same path with a string qualifier; test for kNoObject here too.
    return readAs(*this, kSystemObject, globalAddress(Selector::translateUidToDevice), PropertyValue{uid}, device);
}

} // namespace quavermint::hal
