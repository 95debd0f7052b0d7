#pragma once
// The two encodings of external blocks' data ([MS-PST] 5.1, 5.2), both built on the 768-byte
// table mpbbCrypt = mpbbR | mpbbS | mpbbI:
//   NDB_CRYPT_PERMUTE ("compressible"): a fixed byte-for-byte substitution, mpbbR to write and
//     mpbbI (its inverse) to read. Outlook writes its stores this way by default; we read it
//     always and write it when asked.
//   NDB_CRYPT_CYCLIC ("high"): a substitution keyed by the block's BID and by each byte's position,
//     through mpbbR, mpbbS and mpbbI in turn. mpbbS is its own inverse and mpbbI undoes mpbbR, so
//     the same routine encodes and decodes. We read it.
#include <cstddef>
#include <cstdint>

#include "storeservice/pst/node_content.h"

namespace velmora::pst::ndb {

// The substitution Outlook applies when writing (mpbbR) and its inverse for reading (mpbbI).
const std::uint8_t* PermuteEncodeTable();
const std::uint8_t* PermuteDecodeTable();

void PermuteEncode(std::uint8_t* data, std::size_t len);
void PermuteDecode(std::uint8_t* data, std::size_t len);

// The key of a block: the low 32 bits of its BID. A block may be named with the reserved low bit
// of the BID set; the key is taken with that bit clear, so a block decodes the same whichever
// way it is named.
inline std::uint32_t CyclicKey(Bid bid) { return static_cast<std::uint32_t>(bid & ~Bid{1}); }
// Encodes or decodes (the cipher is its own inverse) one block's data in place.
void CryptCyclic(std::uint8_t* data, std::size_t len, std::uint32_t key);

} // namespace velmora::pst::ndb
