// The resource directory tree (type, name, language, data) of a PE image: parsing
// it from an image and laying it out as the bytes of a resource section.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/pe/pe_image.h"
#include "tools/pe/pe_resources.h"

// The leaves of the tree whose root directory is at `rootRva`.
bool ParseResourceTree(const std::vector<std::uint8_t>& image, const PeLayout& layout, std::uint32_t rootRva,
                       std::vector<PeResource>* resources, std::string* error);

// A resource section's bytes for `resources`, whose data entries point at
// `sectionRva` onward. Entries are sorted the way the loader's binary search
// expects: named keys first, by their UTF-16 code units, then numbers ascending.
// Refused (false, with the reason) when the section would reach past 2 GiB of
// addresses, where no image may reach.
bool LayOutResourceTree(const std::vector<PeResource>& resources, std::uint32_t sectionRva,
                        std::vector<std::uint8_t>* tree, std::string* error);
