#include "show/PictureScreenSave.h"

#include <shlwapi.h>

#include "show/ExclusiveHold.h"
#include "show/FolderName.h"
#include "show/PictureLoader.h"
#include "show/PlaylistFile.h"
#include "show/Widen.h"
#include "utility/Log.h"
#include "utility/Profile.h"
#include "utility/ScreenSaveTools.h"

namespace {

constexpr char kSourceFile[] = ".\\PictureScreenSave";
// The records' line numbers are fixed texts of the log, not where the calls stand; readers of the log match on
// them, and the picture-show and support end-to-end suites pin them.
constexpr int kPathRecordLine = 170;   // "strImage = path = "
constexpr int kFolderRecordLine = 177; // "strImage = dir = "
constexpr int kPictureRecordLine = 59; // "image file = "

} // namespace

CPictureScreenSave::~CPictureScreenSave() {
    vecImages.clear();
    pImage.reset();
}

bool CPictureScreenSave::Init() {
    std::string value;
    utility::BasicProfile::Instance().ReadScreenSavePath(value);
    const std::wstring wideValue = Widen(value);
    utility::BasicLog::Instance()->Write(kSourceFile, kPathRecordLine, utility::BasicLog::INFO, "strImage = path = %s",
                                         value.c_str());
    pImage = std::make_unique<CGdiImage>(CGdiImage::FromImageFile(wideValue));
    if (PathIsDirectoryA(value.c_str())) {
        utility::BasicLog::Instance()->Write(kSourceFile, kFolderRecordLine, utility::BasicLog::INFO,
                                             "strImage = dir = %s", value.c_str());
        BuildImageList(value.c_str());
        strImage = value;
        pImage.reset();
    }
    if (!pImage && vecImages.empty()) {
        CScreenSaveTools::Instance().DisableScreenSaver();
        return false;
    }
    return true;
}

void CPictureScreenSave::Draw(Gdiplus::GpGraphics* graphics, const RECT* rect) {
    if (pImage) {
        pImage->DrawStretched(graphics, *rect);
        return;
    }
    std::string path;
    PictureLoader loader = PictureLoader::None;
    if (!NextSlide(path, loader))
        return;
    CGdiImage::FromFile(Widen(path), loader).DrawStretched(graphics, *rect);
}

bool CPictureScreenSave::NextSlide(std::string& path, PictureLoader& loader) {
    if (pImage || vecImages.empty())
        return false;
    {
        ExclusiveHold hold(lockImages);
        const unsigned index = nNextIndex++;
        path = vecImages[index];
        if (nNextIndex >= vecImages.size())
            nNextIndex = 0;
    }
    loader = LoaderFor(path);
    // Written as the slide is asked for; nothing else is logged between this and its decode.
    if (loader == PictureLoader::Image)
        utility::BasicLog::Instance()->Write(kSourceFile, kPictureRecordLine, utility::BasicLog::INFO,
                                             "image file = %s ", path.c_str());
    return true;
}

bool CPictureScreenSave::HasImages() {
    return !vecImages.empty();
}

void CPictureScreenSave::ReadPlaylist() {
    vecPlaylist.clear();
    std::string path;
    if (PlaylistPath(path))
        vecPlaylist = ReadPlaylistFile(path);
}

void CPictureScreenSave::BuildImageList(const char* folder) {
    if (!folder)
        return;
    const std::string folderText = folder;
    ExclusiveHold hold(lockImages);
    ReadPlaylist();
    vecImages.clear();
    nNextIndex = 0;
    const std::size_t count = vecPlaylist.size();
    for (std::size_t i = 0; i < count; ++i) {
        // A name that reaches outside the folder counts as missing.
        std::string path = PathInFolder(folderText, vecPlaylist[i]);
        if (!path.empty() && PathFileExistsA(path.c_str()))
            vecImages.push_back(std::move(path));
    }
}
