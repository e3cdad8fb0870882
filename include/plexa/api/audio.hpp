// Table "plexa.audio._PLEXA_C_API".
#pragma once

#include "plexa/capsule.hpp"

#include <SDL.h>

namespace plexa::api {

inline constexpr const char* audio_capsule = "plexa.audio._PLEXA_C_API";
inline constexpr int audio_slot_count = 3;

enum AudioSlot : int {
    audio_device_generation_slot = 0,
    audio_device_enter_slot = 1,
    audio_device_leave_slot = 2,
};
static_assert(audio_device_leave_slot < audio_slot_count);

// A number that names the open audio device, different for every open in
// the process; 0 while audio is closed. What was decoded for one device
// (converted to its format) must not play on another.
using AudioDeviceGeneration = Uint32 (*)();

// Called without the interpreter lock around a decode: enter returns the
// device's generation (0: closed) and keeps the device as it is until
// leave; open() and close() wait meanwhile.
using AudioDeviceEnter = Uint32 (*)();
using AudioDeviceLeave = void (*)();

inline ImportedTable audio_table{"plexa.audio", audio_capsule};

inline Uint32 audio_device_generation()
{
    return slot_as<AudioDeviceGeneration>(audio_table, audio_device_generation_slot)();
}

inline Uint32 audio_device_enter()
{
    return slot_as<AudioDeviceEnter>(audio_table, audio_device_enter_slot)();
}

inline void audio_device_leave()
{
    slot_as<AudioDeviceLeave>(audio_table, audio_device_leave_slot)();
}

}  // namespace plexa::api
