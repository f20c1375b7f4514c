// Reads an FPS2 archive from the fuzz bytes, lists it, replaces one member,
// rebuilds it and reads the rebuilt bytes back: the rebuild must always be a
// well-formed archive holding the same members.
#include <memory>
#include <vector>

#include "fps_fuzz_common.h"
#include "util/error.h"
#include "util/fps2.h"
#include "util/vfs/memory_stream.h"

using namespace quorvex;

using quorvex::fuzz::contentOf;
using quorvex::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    std::shared_ptr<Fps2Archive> archive;
    try {
        archive = std::make_shared<Fps2Archive>(std::make_shared<MemoryStream>(bytes));
    } catch (const Error&) {
        return 0;  // rejected with a message
    }

    std::vector<std::vector<uint8_t>> contents;
    for (const ContainerPtr& child : archive->children()) {
        auto& entry = static_cast<Fps2Entry&>(*child);
        require(entry.kindName().size() == 3);
        require(entry.name.size() <= 3);
        contents.push_back(contentOf(entry));
        require(contents.back().size() == entry.length);
        require(entry.start + contents.back().size() <= size);
    }

    // Replace the first non-empty member with the input's first bytes,
    // its stream left positioned in the middle.
    for (size_t i = 0; i < contents.size(); ++i) {
        auto& entry = static_cast<Fps2Entry&>(*archive->children()[i]);
        if (entry.empty()) continue;
        std::vector<uint8_t> replacement(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size / 2));
        auto stream = std::make_shared<PatchedMemoryStream>(replacement);
        entry.setStream(stream);
        stream->setPosition(replacement.size() / 2);
        contents[i] = replacement;
        break;
    }

    std::vector<uint8_t> rebuilt;
    try {
        rebuilt = archive->rawBuffer();
    } catch (const Error&) {
        return 0;  // larger than the format allows
    }
    require(rebuilt.size() % Fps2Archive::kAlignment == 0);
    require(rebuilt == archive->rawBuffer());

    auto again = std::make_shared<Fps2Archive>(std::make_shared<MemoryStream>(rebuilt));
    require(again->children().size() == contents.size());
    for (size_t i = 0; i < contents.size(); ++i) {
        auto& before = static_cast<Fps2Entry&>(*archive->children()[i]);
        auto& after = static_cast<Fps2Entry&>(*again->children()[i]);
        require(after.type == before.type && after.unk == before.unk && after.index == i);
        if (before.empty()) {
            require(after.start == 0 && after.length == 0);
        } else {
            require(after.start % Fps2Archive::kAlignment == 0);
            require(contentOf(after) == contents[i]);
        }
    }
    return 0;
}
