#pragma once

#include <functional>

#include "core/protocol/LumaroMessage.h"

// The audio services as the hub drives them. Each interface is shaped as its owner offers it; the
// hub calls it on the thread its dispatcher runs on (a link's queue) unless a method says
// otherwise, and the owner does its own locking or queue hand-off. The idle stand-ins are in
// HubServices.cpp.

class AudioSpectrumTapSeam {
public:
    virtual ~AudioSpectrumTapSeam() = default;
    virtual void stop() = 0;
    // Replaces the frame callback and starts the analysis; frames arrive on the tap's queue.
    virtual void start(std::function<void(const AudioSpectrum&)> onFrame) = 0;
};

class MacAudioForwarderSeam {
public:
    virtual ~MacAudioForwarderSeam() = default;
    // A control link to the tablet came up: announce the audio channel again.
    virtual void peerBecameReachable() = 0;
    // Whether the tablet offers its microphone to the Mac.
    virtual void setMicWanted(bool wanted) = 0;
};
