#pragma once
// AudioToolbox, as far as the system uses it: system sounds made from a
// sound file and played.

#include "platform/cf.hpp"

typedef UInt32 SystemSoundID;
typedef SInt32 OSStatus;
constexpr OSStatus kAudioServicesNoError = 0;
constexpr OSStatus kAudioServicesSystemSoundUnspecifiedError = -1500;

// 0 and a new id when the file is a sound on the disk; an error otherwise.
OSStatus AudioServicesCreateSystemSoundID(CFURLRef url, SystemSoundID* out);
void AudioServicesPlaySystemSound(SystemSoundID sound);
OSStatus AudioServicesDisposeSystemSoundID(SystemSoundID sound);
