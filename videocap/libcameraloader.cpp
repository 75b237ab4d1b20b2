// The libcamera functions of the programs: they load the libcamera plug-in
// (libcameraplugin.h) at the first call and hand on to it. The plug-in is looked for at
// VISTREL_LIBCAMERA_PLUGIN, a path relative to the folder of the running program (as installed,
// and in the build tree, where the plug-in is built at the same place relative to the
// programs) or an absolute one. A build without libcamera defines no such path. A relative path
// is made absolute from /proc/self/exe, never taken from the working folder.
#include "libcamerasource.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include <dlfcn.h>
#include <unistd.h>

#include "libcameraplugin.h"

namespace {

// The plug-in, or null with `reason` saying why there is none.
const LibcameraPlugin* Plugin(std::string* reason = nullptr) {
    static std::once_flag once;
    static const LibcameraPlugin* plugin = nullptr;
    static std::string missing;
    std::call_once(once, [] {
#ifndef VISTREL_LIBCAMERA_PLUGIN
        missing = "this build of vistrel has no libcamera support";
#else
        std::filesystem::path path = VISTREL_LIBCAMERA_PLUGIN;
        if (path.is_relative()) {
            // Only /proc/self/exe tells the program's own file. Without it no plug-in is
            // loaded: a relative path would be taken from the working folder, where anybody
            // may have put a library of that name.
            std::error_code error;
            const std::filesystem::path program =
                std::filesystem::read_symlink("/proc/self/exe", error);
            if (error || !program.is_absolute()) {
                missing = "libcamera support is not loaded: the program's own file is unknown "
                          "(/proc/self/exe: " +
                          (error ? error.message() : "not an absolute path \"" +
                                                         program.string() + "\"") +
                          "), and the plug-in is looked for only beside it";
                return;
            }
            path = (program.parent_path() / path).lexically_normal();
        }
        if (::access(path.c_str(), F_OK) != 0) {
            missing = "libcamera support is not installed (no " + path.string() + ")";
            return;
        }
        // Kept loaded for the program's life: libcamera's threads run in it.
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* error = ::dlerror();
            missing = "libcamera support does not load: " + std::string(error ? error : "?");
            return;
        }
        using Entry = const LibcameraPlugin* (*)(const char*);
        const auto entry = reinterpret_cast<Entry>(::dlsym(module, LibcameraPluginEntry));
        plugin = entry ? entry(VISTREL_BUILD_ID) : nullptr;
        if (plugin == nullptr) {
            missing = path.string() + " is not from this build of vistrel";
        }
#endif
    });
    if (plugin == nullptr && reason != nullptr) {
        *reason = missing;
    }
    return plugin;
}

} // namespace

bool HaveLibcameraSupport() {
    return Plugin() != nullptr;
}

std::unique_ptr<FrameSource> MakeLibcameraSource(const std::string& device,
                                                 const std::vector<ControlSetting>& controls,
                                                 std::string* reason) {
    const LibcameraPlugin* plugin = Plugin(reason);
    return plugin ? plugin->makeSource(device, controls) : nullptr;
}

std::vector<std::string> ListLibcameraSources(const std::vector<std::string>& v4l2Nodes) {
    const LibcameraPlugin* plugin = Plugin();
    return plugin ? plugin->listSources(v4l2Nodes) : std::vector<std::string>{};
}

ControlsResult LibcameraCheckControls(const std::string& device,
                                      const std::vector<ControlSetting>& settings,
                                      std::string* reason) {
    if (const LibcameraPlugin* plugin = Plugin(reason)) {
        return plugin->checkControls(device, settings, reason);
    }
    *reason = device + ": " + *reason;
    return ControlsResult::Failed;
}

ControlsResult LibcameraListControls(const std::string& device, std::string* text) {
    if (const LibcameraPlugin* plugin = Plugin(text)) {
        return plugin->listControls(device, text);
    }
    *text = device + ": " + *text;
    return ControlsResult::Failed;
}
