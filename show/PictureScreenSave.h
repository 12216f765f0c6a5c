#pragma once

#include <windows.h>
#include <gdiplus.h>

#include <memory>
#include <string>
#include <vector>

#include "show/GdiImage.h"
#include "show/PictureLoader.h"
#include "utility/Lock.h"

// The abstract picture show. It is never destroyed through this interface, hence no virtual destructor.
class CScreenSaveInterface {
public:
    // Chooses and prepares the picture source; true when there is something to show.
    virtual bool Init() = 0;
    // Draws the current slide stretched over rect (left and top 0) with graphics.
    virtual void Draw(Gdiplus::GpGraphics* graphics, const RECT* rect) = 0;
    // True when an image list with at least one picture exists.
    virtual bool HasImages() = 0;

protected:
    CScreenSaveInterface() = default;
    ~CScreenSaveInterface() = default;
};

// The picture show: one still picture, or a slide show of the playlist pictures that exist in a folder.
class CPictureScreenSave final : public CScreenSaveInterface {
public:
    CPictureScreenSave() = default;
    ~CPictureScreenSave();
    CPictureScreenSave(const CPictureScreenSave&) = delete;
    CPictureScreenSave& operator=(const CPictureScreenSave&) = delete;

    bool Init() override;
    void Draw(Gdiplus::GpGraphics* graphics, const RECT* rect) override;
    bool HasImages() override;

    // Folder mode: moves the show on by one slide, as every folder-mode Draw does, and writes the slide's log
    // record; gives the slide's path and loader. False, with nothing moved, when there is no slide or a single
    // picture is shown.
    bool NextSlide(std::string& path, PictureLoader& loader);

    // Replaces vecPlaylist with the names of the playlist file.
    void ReadPlaylist();
    // Rebuilds vecImages from the playlist: folder + "\" + name for every name that exists inside folder, in
    // playlist order; restarts the show at the first of them. Does nothing for a null folder.
    void BuildImageList(const char* folder);

    std::string strImage;                 // folder mode: the picture folder as the settings give it
    std::unique_ptr<CGdiImage> pImage;    // single-picture mode: the picture; null in folder mode
    std::vector<std::string> vecImages;   // full paths of the slides, in playlist order
    std::vector<std::string> vecPlaylist; // the playlist names the image list was built from
    CZelLock lockImages;                  // guards vecImages and nNextIndex
    unsigned nNextIndex = 0;              // the slide the next folder-mode Draw shows
};
