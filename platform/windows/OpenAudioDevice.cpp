// Chooses the Windows device by name; see openAudioDevice.
#include "audio/ClockDevice.h"
#include "platform/AudioDevice.h"
#include "platform/windows/DirectSoundDevice.h"

#include <cstring>

namespace platform {

using namespace audio;

// A null name means "default"; a name of no known form gives null, and so does "wav:" with nothing
// after it.
AudioDevice* openAudioDevice(const char* name, void* window) {
    if (!name || std::strcmp(name, "default") == 0) return DirectSoundDevice::open(window);
    if (std::strcmp(name, "null") == 0) return ClockDevice::create(nullptr);
    // Skips the prefix: "wav:out.wav" passes on "out.wav".
    if (std::strncmp(name, "wav:", 4) == 0 && name[4] != '\0') return ClockDevice::create(name + 4);
    return nullptr;
}

} // namespace platform
