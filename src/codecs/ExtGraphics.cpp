/*
 * Keeps a process-wide list of extended picture classes, each with a content check and a factory.
 * Registering replaces an entry of the same name in place or appends a new one. FindExtGraphic
 * asks the entries in list order and puts the stream position back after every check.
 */
#include "ExtGraphics.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace lv {

namespace {

// A function-local static, so the list exists on first use whatever the order of static
// initialisation.
std::vector<std::unique_ptr<TExtGraphicClass>>& Classes() {
    static std::vector<std::unique_ptr<TExtGraphicClass>> classes;
    return classes;
}

}  // namespace

void RegisterExtGraphic(TExtGraphicClass Class) {
    auto& list = Classes();
    for (auto& c : list) {
        if (c->ClassName == Class.ClassName) {
            *c = std::move(Class);
            return;
        }
    }
    list.push_back(std::make_unique<TExtGraphicClass>(std::move(Class)));
}

void UnregisterExtGraphic(const std::string& ClassName) {
    std::erase_if(Classes(), [&](const auto& c) { return c->ClassName == ClassName; });
}

const TExtGraphicClass* FindExtGraphic(TStream& Stream) {
    const int64_t start = Stream.Position();
    for (const auto& c : Classes()) {
        bool yes = false;
        try {
            // An entry without a check never accepts.
            yes = c->Accepts && c->Accepts(Stream);
        } catch (const std::exception&) {
            yes = false;  // a file too short for the signature is not this format
        }
        Stream.SetPosition(start);
        if (yes) return c.get();
    }
    return nullptr;
}

}  // namespace lv
