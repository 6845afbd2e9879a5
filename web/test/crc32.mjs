// The CRC-32 that a zip entry records, of `bytes` after those whose sum is `crc`: the tests'
// own, a table a byte, apart from the page's (web/crc32.cpp) that they check.
const TABLE = Array.from({ length: 256 }, (_, byte) => {
  let crc = byte;
  for (let bit = 0; bit < 8; bit += 1) {
    crc = (crc >>> 1) ^ (crc & 1 ? 0xedb88320 : 0);
  }
  return crc >>> 0;
});

export function crc32(bytes, crc = 0) {
  let c = ~crc;
  for (const byte of bytes) {
    c = (c >>> 8) ^ TABLE[(c ^ byte) & 0xff];
  }
  return ~c >>> 0;
}
