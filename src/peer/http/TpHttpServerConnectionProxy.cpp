/*
 * Turns a connection's id into the decimal text that keys its request, and hashes that text.
 */
#include "peer/http/TpHttpServerConnectionProxy.h"

#include <functional>

#include "peer/http/HttpConnection.h"

TpHttpServerConnectionProxy::TpHttpServerConnectionProxy(const HttpConnection& connection)
    : mKey(std::to_string(connection.id())) {}

std::size_t TpHttpServerConnectionProxy::hash() const {
    return std::hash<std::string>{}(mKey);
}
