#include "mkgame/sample_game.h"

#include <stdexcept>

namespace quorvex::mkgame {

ImageFile& SampleGame::add(std::string path, std::vector<uint8_t> bytes, uint64_t roomAfter) {
    FileData data;
    data.bytes = std::move(bytes);
    return add(std::move(path), std::move(data), roomAfter);
}

ImageFile& SampleGame::add(std::string path, FileData data, uint64_t roomAfter) {
    if (find(path)) throw std::invalid_argument("sample game: '" + path + "' added twice");
    image.push_back(ImageFile{std::move(path), std::move(data), roomAfter});
    return image.back();
}

void SampleGame::addTranslation(const std::string& path, std::vector<uint8_t> bytes) {
    if (!translation.emplace(path, std::move(bytes)).second)
        throw std::invalid_argument("sample translation: '" + path + "' added twice");
}

void SampleGame::addTranslation(const std::string& path, const std::string& text) {
    addTranslation(path, std::vector<uint8_t>(text.begin(), text.end()));
}

ImageFile& SampleGame::file(const std::string& path) {
    for (ImageFile& f : image)
        if (f.path == path) return f;
    throw std::out_of_range("sample game: no file '" + path + "'");
}

const ImageFile* SampleGame::find(const std::string& path) const {
    for (const ImageFile& f : image)
        if (f.path == path) return &f;
    return nullptr;
}

}  // namespace quorvex::mkgame
