#pragma once

// Opening a page of the product's web site in the user's browser: the site's address is a setting
// (never built in), the page a path on it ("/guides"). The browser starts through xdg-open from an
// argument vector, never a shell. Message thread or any other; does not wait for the browser.

#include <string>

namespace quavermint {

// The site address joined with `path`: "https://example.org" + "/guides" -> "https://example.org/guides"
// (one slash between them). Empty when the address is empty or not an http(s) address.
std::string productPageAddress(const std::string& siteAddress, const std::string& path);

// Opens productPageAddress(siteAddress, path). False (and a log line) when there is no valid address
// or xdg-open cannot be started.
bool openProductPage(const std::string& siteAddress, const std::string& path);

} // namespace quavermint
