#pragma once

#include <windows.h>

#include <atomic>
#include <optional>
#include <string>

#include "show/GdiImage.h"
#include "show/PictureLoader.h"
#include "show/SlideQueue.h"
#include "utility/Lock.h"
#include "utility/Owner.h"

// One slide as a paint asks for it: its file, the loader chosen for it, and the rectangle it is to be drawn over.
struct SlideRequest {
    std::wstring path;
    PictureLoader loader = PictureLoader::None;
    RECT rect = {0, 0, 0, 0};
};

// The saver's one worker thread: it opens and decodes the slides that folder-mode paints ask for, turns them
// upright and stretches them to their rectangle's size, one at a time in the order SlideQueue gives, so that the
// window's thread never waits for a picture. The window's thread draws what it hands back.
class CSlideDecoder {
public:
    // The one decoder of the process. Made at first use and never destroyed: a decode still under way when the
    // run ends must find its decoder in place.
    static CSlideDecoder& Instance();
    // Whether the decoder exists and is busy; makes nothing, so the end of a crashed run may ask.
    static bool AnyBusy();

    // Hands a slide over; message is posted to window once it is decoded. False when the worker cannot be started:
    // the caller then decodes the slide itself.
    bool Ask(HWND window, UINT message, SlideRequest slide);
    // The slide decoded last, once, and the rectangle it was asked for; an empty image when none is ready or its file
    // did not load.
    CGdiImage TakeDecoded(RECT& rect);
    // Ends the show without waiting: the slide that waits is dropped, and so is the one being decoded once done.
    void Stop();
    // True while a slide is being decoded or waits to be. Takes no lock: the end of a run that crashed while holding
    // one may ask.
    bool Busy() const { return busy; }

private:
    CSlideDecoder();
    ~CSlideDecoder() = default;
    CSlideDecoder(const CSlideDecoder&) = delete;
    CSlideDecoder& operator=(const CSlideDecoder&) = delete;

    bool StartWorker();
    static DWORD WINAPI WorkerMain(void* self);
    static void DecodeAll(void* self);

    CZelLock lock; // guards everything below but the handles
    SlideQueue<SlideRequest> queue;
    std::optional<CGdiImage> decoded;
    RECT decodedRect = {0, 0, 0, 0};
    HWND target = nullptr;
    UINT targetMessage = 0;
    bool stopped = false;
    std::atomic<bool> busy{false}; // written under the lock, read without it
    utility::UniqueHandle wake;    // auto-reset: set when a slide waits for an idle worker
    utility::UniqueHandle worker;
};
