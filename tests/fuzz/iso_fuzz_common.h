// What both disc image fuzz targets do with an image: open it, walk every
// entry, read files, replace one in place both ways and repack the top
// level, all in memory. Errors are the expected outcome for most inputs;
// anything else (a crash, a hang, a sanitizer report) is a finding.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "util/error.h"
#include "util/iso.h"
#include "util/vfs/memory_stream.h"

namespace quorvex::fuzz {

inline void walk(FileContainer& directory, int& filesRead) {
    for (const ContainerPtr& child : directory.children()) {
        auto* entry = dynamic_cast<IsoEntry*>(child.get());
        if (!entry || entry->name.empty()) continue;
        if (dynamic_cast<IsoDirectory*>(entry)) {
            walk(*entry, filesRead);
        } else if (filesRead < 64) {
            ++filesRead;
            try {
                (void)entry->readAll();
            } catch (const Error&) {
            }
        }
    }
}

inline void exerciseImage(std::vector<uint8_t> bytes) {
    auto stream = std::make_shared<MemoryStream>(std::move(bytes));
    std::shared_ptr<Iso> iso;
    try {
        iso = std::make_shared<Iso>(stream);
    } catch (const Error&) {
        return;
    }
    int filesRead = 0;
    walk(*iso, filesRead);

    // The first named top-level file, replaced within its size and beyond.
    auto source = std::make_shared<FileContainer>("source");
    for (const ContainerPtr& child : iso->children()) {
        auto* entry = dynamic_cast<IsoEntry*>(child.get());
        if (!entry || entry->name.empty()) continue;
        if (source->children().empty()) {
            MemoryStream small(std::vector<uint8_t>{1, 2, 3});
            MemoryStream large(std::vector<uint8_t>(5000, 7));
            try {
                entry->overwrite(small, true);
            } catch (const Error&) {
            }
            try {
                entry->overwrite(large, false);
            } catch (const Error&) {
            }
        }
        auto member = std::make_shared<FileContainer>(entry->name);
        member->setStream(std::make_shared<MemoryStream>(std::vector<uint8_t>(source->children().size() * 700, 5)));
        source->add(member);
    }
    try {
        iso->regenerate(*source, [](const RegenerateStep&) {});
    } catch (const Error&) {
    }
}

}  // namespace quorvex::fuzz
