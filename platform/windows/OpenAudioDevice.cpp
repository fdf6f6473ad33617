#include "platform/AudioDevice.h"

#include "platform/windows/DirectSoundDevice.h"

#include <cstring>

AudioDevice* openAudioDevice(const char* name, void* window) {
    if (!name || std::strcmp(name, "default") == 0) return DirectSoundDevice::open(window);
    return nullptr;
}
