// Prints, one per line, what the editor's host helpers make of this process: the host
// description, the display name and the guide page slug.

#include "app/vst/editor/DawHostHelpers.h"

#include <iostream>

int main() {
    const quavermint::HostIdentity host = quavermint::runningHostIdentity();
    std::cout << host.description << '\n'
              << quavermint::hostDawName(host) << '\n'
              << quavermint::guideSlug(host, std::string()) << std::endl;
    return 0;
}
