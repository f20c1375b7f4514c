// Reads an FPS3 archive from the fuzz bytes, lists it, replaces one member,
// rebuilds it and reads the rebuilt bytes back: the rebuild must always be a
// well-formed archive holding the same members.
#include <memory>
#include <string>
#include <vector>

#include "fps_fuzz_common.h"
#include "util/error.h"
#include "util/fps3.h"
#include "util/vfs/memory_stream.h"

using namespace quorvex;

using quorvex::fuzz::contentOf;
using quorvex::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    std::shared_ptr<Fps3Archive> archive;
    try {
        archive = std::make_shared<Fps3Archive>(std::make_shared<MemoryStream>(bytes));
    } catch (const Error&) {
        return 0;  // rejected with a message
    }

    std::vector<std::vector<uint8_t>> contents;
    for (const ContainerPtr& child : archive->children()) {
        auto& entry = static_cast<Fps3Entry&>(*child);
        require(entry.name.size() <= Fps3Entry::kNameSize);
        // A name is one path component unless it holds "/" or is "." or "..".
        if (entry.name.find('/') == std::string::npos && entry.name != "." && entry.name != "..") {
            ContainerPtr found = archive->get(entry.name);
            require(found->name == entry.name);
        }
        contents.push_back(contentOf(entry));
        require(contents.back().size() == entry.length);
    }

    // Replace the last member with the input's last bytes, its stream left
    // positioned in the middle.
    if (!contents.empty()) {
        std::vector<uint8_t> replacement(bytes.begin() + static_cast<std::ptrdiff_t>(size / 3), bytes.end());
        auto stream = std::make_shared<PatchedMemoryStream>(replacement);
        archive->children().back()->setStream(stream);
        stream->setPosition(replacement.size() / 2);
        contents.back() = replacement;
    }

    MemoryStream out;
    archive->copyTo(out);
    std::vector<uint8_t> rebuilt(out.data().begin(), out.data().end());
    require(rebuilt == archive->readAll());

    auto again = std::make_shared<Fps3Archive>(std::make_shared<MemoryStream>(rebuilt));
    require(again->children().size() == contents.size());
    require(again->unk0 == archive->unk0 && again->unk1 == archive->unk1 && again->unk2 == archive->unk2);
    require(again->startd % 32 == 0);
    uint64_t expectedStart = again->startd;
    for (size_t i = 0; i < contents.size(); ++i) {
        auto& before = static_cast<Fps3Entry&>(*archive->children()[i]);
        auto& after = static_cast<Fps3Entry&>(*again->children()[i]);
        require(after.nameField == before.nameField);
        require(after.start == expectedStart);
        require(contentOf(after) == contents[i]);
        expectedStart += after.length;
    }
    require(expectedStart == rebuilt.size());
    return 0;
}
