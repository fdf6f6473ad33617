// What a platform provides. Everything the program needs of an operating
// system is declared in the headers below and defined once per system, in
// platform/<system>/ (linux/, windows/); the build compiles the folder of the
// system it targets and nothing else from there. A new platform is a new
// folder that defines every function and class named here:
//
//   AudioDevice.h     openAudioDevice: the sound device as a looping ring of
//                     16-bit stereo audio with a play cursor. A system without
//                     a ring of its own can build on audio/RingDevice (a ring
//                     in memory, handed on as its cursor is read) and
//                     audio/ClockDevice ("null" and "wav:FILE" devices).
//   Console.h         consolePrint, consoleWindow, consoleBeginKeys,
//                     consoleEscapePressed, consoleWaitForKeys, consoleEndKeys,
//                     sleepMilliseconds
//                     (consoleErrorIsTerminal is shared by both systems, in
//                     ConsoleErrorIsTerminal.cpp)
//   PlatformThread.h  PlatformThread: start, raisePriority, waitForEnd, release
//   RecursiveLock.h   RecursiveLock: enter, leave (re-entrant by its holder)
//   WakeEvent.h       WakeEvent: create, destroy, signal, wait (auto-reset)
//
// Portable code includes the single header it uses, not this one; this file
// is the list to work through when porting.
#pragma once

#include "platform/AudioDevice.h"
#include "platform/Console.h"
#include "platform/PlatformThread.h"
#include "platform/RecursiveLock.h"
#include "platform/WakeEvent.h"

namespace platform {} // namespace platform
