/*
 * Joins a configured site address with a page's path and hands the result to xdg-open as a single
 * argument; an empty join is the sign that there is nothing to open.
 */
#include "app/tray/icon/ProductWebsite.h"

#include "core/log/Log.h"
#include "platform/os/DetachedProgram.h"

namespace quavermint {

std::string productPageAddress(const std::string& siteAddress, const std::string& path)
{
    // A search limited to position 0 is a prefix test, and a case-sensitive one: an address with
    // its scheme in capitals is refused.
    const bool web = siteAddress.rfind("https://", 0) == 0 || siteAddress.rfind("http://", 0) == 0;
    if (!web || siteAddress.find_first_of(" \t\r\n") != std::string::npos) {
        return {};
    }
    std::string address = siteAddress;
    // Strips every trailing slash, so a site ending in two slashes still joins "guides" with
    // exactly one.
    while (!address.empty() && address.back() == '/') {
        address.pop_back();
    }
    return path.empty() || path.front() == '/' ? address + path : address + "/" + path;
}

bool openProductPage(const std::string& siteAddress, const std::string& path)
{
    const std::string address = productPageAddress(siteAddress, path);
    if (address.empty()) {
        QM_LOG_WARN("Web page {}: no web site address is set", path);
        return false;
    }
    const auto opener = os::findProgram("xdg-open");
    if (!opener || !os::startDetached(*opener, {address})) {
        QM_LOG_WARN("Web page {}: xdg-open could not be started", path);
        return false;
    }
    return true;
}

} // namespace quavermint
