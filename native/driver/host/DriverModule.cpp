#include "driver/host/DriverModule.h"

#include <dlfcn.h>

namespace quavermint::driverhost {

namespace {

std::string dlfailure() {
    const char* text = ::dlerror();
    return text != nullptr ? std::string(text) : std::string("unknown error");
}

} // namespace

DriverModule::DriverModule(const std::string& path, const host::DriverPlatform* platform) : modulePath(path) {
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        throw DriverLoadError("DriverModule: cannot load '" + path + "': " + dlfailure());
    }
    try {
        if (platform != nullptr) {
            auto install = reinterpret_cast<host::InstallPlatformFunction>(::dlsym(handle, host::kInstallPlatformName));
            if (install == nullptr || install(platform) != 0) {
                throw DriverLoadError("DriverModule: '" + path + "' did not take the platform");
            }
        }
        auto factory = reinterpret_cast<host::DriverFactory>(::dlsym(handle, host::kDriverFactoryName));
        if (factory == nullptr) {
            throw DriverLoadError("DriverModule: '" + path + "' has no " + host::kDriverFactoryName);
        }
        void* unknown = factory(nullptr, &host::kPlugInTypeUUID);
        if (unknown == nullptr) {
            throw DriverLoadError("DriverModule: the factory of '" + path + "' returned nothing");
        }
        // Every interface starts with the IUnknown entries, so the factory's reference is one too.
        auto* unknownTable = *static_cast<host::DriverInterface**>(unknown);
        void* driver = nullptr;
        const std::int32_t answer = unknownTable->QueryInterface(unknown, host::kDriverInterfaceUUID, &driver);
        unknownTable->Release(unknown);
        if (answer != 0 || driver == nullptr) {
            throw DriverLoadError("DriverModule: '" + path + "' has no driver interface");
        }
        driverRef = static_cast<host::DriverRef>(driver);
    } catch (...) {
        ::dlclose(handle);
        throw;
    }
}

DriverModule::~DriverModule() {
    if (driverRef != nullptr) {
        (*driverRef)->Release(driverRef);
    }
    ::dlclose(handle);
}

void DriverModule::initialize(host::HostRef host) {
    const host::Status status = table().Initialize(driverRef, host);
    if (status != host::kStatusOK) {
        throw DriverLoadError("DriverModule: '" + modulePath + "' refused Initialize (" + std::to_string(status) + ")");
    }
}

} // namespace quavermint::driverhost
