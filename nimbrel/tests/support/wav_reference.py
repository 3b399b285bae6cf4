"""Reads a WAV file with the standard library's wave module, an independent
reader, and writes what it saw as JSON: python3 wav_reference.py in.wav out.json"""
import json
import struct
import sys
import wave

with wave.open(sys.argv[1], "rb") as reader:
    frames = reader.readframes(reader.getnframes())
    seen = {
        "channels": reader.getnchannels(),
        "sampleWidth": reader.getsampwidth(),
        "rate": reader.getframerate(),
        "frames": reader.getnframes(),
        "compression": reader.getcomptype(),
        "values": list(struct.unpack("<%dh" % (len(frames) // 2), frames)),
    }
with open(sys.argv[2], "w") as out:
    json.dump(seen, out)
