#pragma once
// Memory for the vectors of a TOML document's index: mapped blocks that are populated in one go and kept
// for the next index when freed.
#include <cstddef>
#include <string>

namespace quorix::utils::toml_detail {

// Blocks from this size up are mapped and cached; smaller ones come from the C library. Small enough that
// the heap part of an index stays below the heap's trim threshold.
inline constexpr std::size_t SMALL_BLOCK = std::size_t{16} << 10;

void* map_block(std::size_t bytes);
void unmap_block(void* block);

// A document's text buffer: an empty string with room for at least `bytes`, one a document gave back when
// one fits, so that the text of a large file is not mapped, advised and faulted in afresh by every parse.
std::string take_text(std::size_t bytes);
// Keeps a large buffer for the next document; a small one is simply freed.
void give_text(std::string&& text) noexcept;
// A document's text for a caller that keeps it: a small one moved out, a large one copied, so that its
// buffer still goes back for the next document.
std::string hand_out(std::string& text);

} // namespace quorix::utils::toml_detail
