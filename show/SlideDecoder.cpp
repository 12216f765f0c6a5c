#include "show/SlideDecoder.h"

#include <utility>

#include "host/ScreenSaver.h"
#include "show/ExclusiveHold.h"

namespace {

CSlideDecoder* g_decoder = nullptr; // made by the first Instance, on the window's thread

} // namespace

CSlideDecoder& CSlideDecoder::Instance() {
    if (!g_decoder)
        g_decoder = new CSlideDecoder();
    return *g_decoder;
}

bool CSlideDecoder::AnyBusy() {
    return g_decoder && g_decoder->Busy();
}

CSlideDecoder::CSlideDecoder() = default;

bool CSlideDecoder::Ask(HWND window, UINT message, SlideRequest slide) {
    if (!StartWorker())
        return false;
    bool idle = false;
    {
        ExclusiveHold hold(lock);
        target = window;
        targetMessage = message;
        stopped = false;
        idle = queue.Ask(std::move(slide));
        busy = true;
    }
    if (idle)
        SetEvent(wake.get());
    return true;
}

CGdiImage CSlideDecoder::TakeDecoded(RECT& rect) {
    ExclusiveHold hold(lock);
    rect = decodedRect;
    CGdiImage taken;
    if (decoded)
        taken = std::move(*decoded);
    decoded.reset();
    return taken;
}

void CSlideDecoder::Stop() {
    std::optional<CGdiImage> dropped;
    {
        ExclusiveHold hold(lock);
        stopped = true;
        queue.Drop();
        busy = queue.Decoding();
        dropped.swap(decoded);
    }
}

bool CSlideDecoder::StartWorker() {
    if (worker)
        return true;
    if (!wake)
        wake.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!wake)
        return false;
    worker.reset(CreateThread(nullptr, 0, &CSlideDecoder::WorkerMain, this, 0, nullptr));
    return worker.valid();
}

DWORD WINAPI CSlideDecoder::WorkerMain(void* self) {
    CSlideDecoder& decoder = *static_cast<CSlideDecoder*>(self);
    for (;;) {
        WaitForSingleObject(decoder.wake.get(), INFINITE);
        // A fault in a decode ends the run as a crash, as one on the window's thread does.
        RunGuardedWork(&CSlideDecoder::DecodeAll, self);
    }
}

void CSlideDecoder::DecodeAll(void* self) {
    CSlideDecoder& decoder = *static_cast<CSlideDecoder*>(self);
    for (;;) {
        SlideRequest slide;
        {
            ExclusiveHold hold(decoder.lock);
            const bool next = decoder.queue.Next(slide);
            decoder.busy = next;
            if (!next)
                return;
        }
        // The whole picture lives only in this statement: what is kept is its copy at the rectangle's size.
        CGdiImage picture = CGdiImage::FromFile(slide.path, slide.loader).StretchedTo(slide.rect);
        HWND window = nullptr;
        UINT message = 0;
        // A slide the window has not taken yet is replaced, and freed, as the one dropped at the end, outside the lock.
        CGdiImage replaced;
        {
            ExclusiveHold hold(decoder.lock);
            if (!decoder.stopped) {
                if (decoder.decoded)
                    replaced = std::move(*decoder.decoded);
                decoder.decoded = std::move(picture);
                decoder.decodedRect = slide.rect;
                window = decoder.target;
                message = decoder.targetMessage;
            }
        }
        // A picture that did not load is posted all the same: the window then keeps what it showed.
        if (window)
            PostMessageA(window, message, 0, 0);
    }
}
