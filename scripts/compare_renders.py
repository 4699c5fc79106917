#!/usr/bin/env python3
"""Compares renders of the same phrase from two builds, sample by sample.

Usage: compare_renders.py TOLERANCE REFERENCE.wav OTHER.wav [REFERENCE.wav OTHER.wav ...]

Both files of a pair must be 32-bit float WAVs of the same length and channel count. For each pair
it prints whether they are bit-identical and, where not, how many samples differ, the largest
difference (absolute, in dB below full scale, and in float ulps at that sample) and where it is.
Exits 1 when a pair differs in shape or by more than TOLERANCE anywhere.
"""
import array
import math
import struct
import sys


def read_float_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    position, channels, bits, samples = 12, None, None, None
    while position + 8 <= len(data):
        chunk, size = data[position:position + 4], struct.unpack_from("<I", data, position + 4)[0]
        body = data[position + 8:position + 8 + size]
        if chunk == b"fmt ":
            tag, channels = struct.unpack_from("<HH", body, 0)
            bits = struct.unpack_from("<H", body, 14)[0]
            if tag == 0xFFFE:  # extensible: the real format is the sub-format's first two bytes
                tag = struct.unpack_from("<H", body, 24)[0]
            if tag != 3 or bits != 32:
                raise ValueError(f"{path}: not 32-bit float (format {tag}, {bits} bits)")
        elif chunk == b"data":
            samples = array.array("f")
            samples.frombytes(body[: len(body) // 4 * 4])
            if sys.byteorder != "little":
                samples.byteswap()
        position += 8 + size + (size & 1)
    if channels is None or samples is None:
        raise ValueError(f"{path}: no format or no data")
    return channels, samples


def ulps_apart(a, b):
    def ordered(x):
        bits = struct.unpack("<i", struct.pack("<f", x))[0]
        return bits if bits >= 0 else -(bits & 0x7FFFFFFF)
    return abs(ordered(a) - ordered(b))


def compare(reference_path, other_path, tolerance):
    channels, reference = read_float_wav(reference_path)
    other_channels, other = read_float_wav(other_path)
    name = reference_path.rsplit("/", 1)[-1]
    if channels != other_channels or len(reference) != len(other):
        print(f"{name}: different shapes ({channels} ch, {len(reference)} samples against "
              f"{other_channels} ch, {len(other)} samples)")
        return False
    if reference.tobytes() == other.tobytes():
        print(f"{name}: bit-identical ({len(reference) // channels} frames)")
        return True
    differing, largest, at = 0, 0.0, 0
    for index, (a, b) in enumerate(zip(reference, other)):
        if a != b:
            differing += 1
            if abs(a - b) > largest:
                largest, at = abs(a - b), index
    frame, channel = divmod(at, channels)
    decibels = 20.0 * math.log10(largest)
    print(f"{name}: {differing} of {len(reference)} samples differ; largest difference {largest:.3g} "
          f"({decibels:.1f} dBFS, {ulps_apart(reference[at], other[at])} ulp of {reference[at]:.6g}) "
          f"at frame {frame}, channel {channel}")
    return largest <= tolerance


def main(arguments):
    if len(arguments) < 3 or len(arguments) % 2 == 0:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    tolerance = float(arguments[0])
    pairs = zip(arguments[1::2], arguments[2::2])
    results = [compare(reference, other, tolerance) for reference, other in pairs]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
