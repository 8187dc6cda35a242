#!/usr/bin/env python3
"""Writes the committed seed corpora: the probe, requests of the register map and their replies,
laid out in each harness's input format (see the comment at the top of each harness)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def crc(data):
    value = 0xFFFF
    for b in data:
        value ^= b
        for _ in range(8):
            value = (value >> 1) ^ 0xA001 if value & 1 else value >> 1
    return bytes([value & 0xFF, value >> 8])


def sealed(data):
    return bytes(data) + crc(data)


def write(harness, name, content):
    folder = os.path.join(HERE, "corpus", harness)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(content)


# fuzz_hex_text: mode byte (bit 7: blank delimiter, else 0-3 delimiter bytes follow), then text.
BLANK = b"\x80"
write("fuzz_hex_text", "probe", BLANK + b"00 03 00 00 00 05")
write("fuzz_hex_text", "read_ch1_padded", BLANK + b"  00 03 00 28 00 01  ")
write("fuzz_hex_text", "write_offsets", BLANK + b"00 10 01 F4 00 02 04 00 0A FF F6")
write("fuzz_hex_text", "comma_mixed_case", b"\x01," + b"0a,FF,7")
write("fuzz_hex_text", "crlf_delimiter", b"\x02\r\n" + b"01\r\n02\r\nfe")
write("fuzz_hex_text", "double_blank", BLANK + b"00  03")
write("fuzz_hex_text", "not_hex", BLANK + b"00 1G 100")

# fuzz_reply_path: kind index, then operations (opcode in the low nibble, flags above).
KIND = {0: 0, 2: 1, 3: 2, 6: 4, 21: 10, 31: 14, 36: 17, 50: 18, -1: 20}
FEED, LONG, WAIT, SET_KIND, SETTLE, SEND = 0, 6, 7, 10, 12, 14
SEAL, NO_PAUSE, LIKE_REPLY = 0x10, 0x20, 0x40


def feed(data, flags=SEAL):
    return bytes([FEED | flags, len(data)]) + bytes(data)


write("fuzz_reply_path", "ch1_reply", bytes([KIND[2]]) + feed([0, 3, 2, 0x00, 0xFD]) + bytes([SETTLE]))
write("fuzz_reply_path", "both_channels_one_open",
      bytes([KIND[6]]) + feed([0, 3, 4, 0x01, 0x02, 0xF8, 0x00]) + bytes([SETTLE]))
write("fuzz_reply_path", "sensor_type_k", bytes([KIND[36]]) + feed([0, 3, 2, 0x00, 0x10]) + bytes([SETTLE]))
write("fuzz_reply_path", "output_mode", bytes([KIND[21]]) + feed([0, 3, 2, 0x00, 0x01]) + bytes([SETTLE]))
write("fuzz_reply_path", "wrong_crc",
      bytes([KIND[2]]) + feed([0, 3, 2, 0x00, 0xFD, 0x00, 0x00], flags=0) + bytes([SETTLE]))
write("fuzz_reply_path", "exception_reply", bytes([KIND[31]]) + feed([0, 0x83, 0x02]) + bytes([SETTLE]))
write("fuzz_reply_path", "three_byte_frame", bytes([KIND[2]]) + feed([0x00]) + bytes([SETTLE]))
write("fuzz_reply_path", "two_replies_one_silence",
      bytes([KIND[31]]) + feed([0, 3, 2, 0x00, 0x7F], flags=SEAL | NO_PAUSE)
      + feed([0, 3, 2, 0xFF, 0x80]) + bytes([SETTLE]))
write("fuzz_reply_path", "long_reception_kept_part_valid",
      bytes([KIND[2], LONG | NO_PAUSE | LIKE_REPLY]) + struct.pack(">HI", 768, 0x1234567)
      + bytes([SETTLE]))
write("fuzz_reply_path", "send_then_reply",
      bytes([KIND[2], SEND, len(b"00 03 00 28 00 01")]) + b"00 03 00 28 00 01"
      + feed([0, 3, 2, 0x00, 0xFD]) + bytes([SETTLE]))
write("fuzz_reply_path", "echoed_request_then_reply",
      bytes([KIND[2], SEND, len(b"00 03 00 28 00 01")]) + b"00 03 00 28 00 01"
      + feed(sealed([0, 3, 0, 0x28, 0, 1]) + sealed([0, 3, 2, 0x00, 0xFD]), flags=0)
      + bytes([SETTLE]))
write("fuzz_reply_path", "reply_during_scan_then_read",
      bytes([KIND[-1]]) + feed([0, 3, 10, 0, 0x71, 0, 1, 1, 5, 0, 5, 0, 0, 0, 0xE6])
      + bytes([WAIT, 200, SET_KIND, KIND[2]]) + feed([0, 3, 2, 0x00, 0xFD]) + bytes([SETTLE]))


# fuzz_sim_request: setup byte, then per frame length, flags (bit 0 append CRC, bit 1 station 00,
# bit 2 reply sent, bits 3-7 x 250 ms), bytes.
def frame(data, flags=0x05):
    return bytes([len(data), flags]) + bytes(data)


write("fuzz_sim_request", "probe", b"\x00" + frame(sealed([0, 3, 0, 0, 0, 5]), flags=0x04))
write("fuzz_sim_request", "read_channels", b"\x00" + frame([0, 3, 0x00, 0x28, 0x00, 0x02]))
write("fuzz_sim_request", "write_offset", b"\x00" + frame([0, 6, 0x01, 0xF4, 0x00, 0x0A])
      + frame([0, 3, 0x00, 0x28, 0x00, 0x01]))
write("fuzz_sim_request", "write_both_offsets",
      b"\x00" + frame([0, 0x10, 0x01, 0xF4, 0x00, 0x02, 0x04, 0x00, 0x0A, 0xFF, 0xF6]))
write("fuzz_sim_request", "debug_at_power_on",
      b"\x05" + frame([0, 6, 0x00, 0x03, 0x00, 0x07]) + frame([0, 6, 0x01, 0x0A, 0x7B, 0x2C]))
write("fuzz_sim_request", "station_and_rate",
      b"\x00" + frame([0, 6, 0x00, 0x01, 0x00, 0x05]) + frame([5, 3, 0x00, 0x01, 0x00, 0x01], 0x85))
write("fuzz_sim_request", "unknown_register", b"\x00" + frame([0, 3, 0x00, 0x06, 0x00, 0x01]))
write("fuzz_sim_request", "bad_crc", b"\xC0" + frame([0, 3, 0, 0, 0, 5, 0x18, 0x84], flags=0))

# fuzz_ctl_args: qx71ctl's arguments separated by NUL bytes.
def args(*words):
    return b"\0".join(w.encode() for w in words)

write("fuzz_ctl_args", "read_all", args("-p", "COM3", "read"))
write("fuzz_ctl_args", "read_json", args("--port=/dev/ttyUSB0", "-b", "19200", "--json", "read", "ch1", "offset1"))
write("fuzz_ctl_args", "set_values", args("-a", "1", "set", "offset1=-1.5", "sensor=K", "rate=115200", "stop_bits=2"))
write("fuzz_ctl_args", "detect_ports", args("detect", "--ports", "1-4,7,/dev/ttyS0", "--thorough"))
write("fuzz_ctl_args", "raw", args("--timeout", "200", "--gap", "30", "--retries", "0", "raw", "00 03 00 28 00 01"))
write("fuzz_ctl_args", "loop", args("loop", "out1", "--raw", "0,2000,4000", "--expect=4,12,20", "--unit", "mA", "--tolerance", "0.05", "--record", "l.csv"))
write("fuzz_ctl_args", "debug_help", args("debug", "on", "--help"))
write("fuzz_ctl_args", "bad_option", args("-x", "read", "--parity", "mark"))
write("fuzz_ctl_args", "apply_each", args("-p", "COM3", "apply", "batch.qx71", "--each", "--record", "r.csv", "--report=r.html", "--line-settings"))
write("fuzz_ctl_args", "watch_settle", args("watch", "--interval", "0.5s", "--csv", "w.csv", "--settle", "0.2:30s", "--count=10"))
write("fuzz_ctl_args", "durations", args("--timeout", "1.5s", "--gap=20ms", "watch", "--interval", "1min", "--settle", "0.1:2h"))
write("fuzz_ctl_args", "plot", args("plot", "w.csv", "-o", "chart.png"))

# fuzz_link_reply: options byte, then per write up to four deliveries (delay ms, length, bytes).
def delivery(delay, data):
    return bytes([delay, len(data)]) + data

read_reply = sealed([0x00, 0x03, 0x04, 0x00, 0xFD, 0x01, 0x05])
write_reply = sealed([0x00, 0x06, 0x01, 0xF4, 0x00, 0x05])
write("fuzz_link_reply", "clean", b"\x00" + delivery(10, read_reply) + delivery(10, write_reply))
write("fuzz_link_reply", "echo", b"\x08" + delivery(12, read_reply) + delivery(12, write_reply))
write("fuzz_link_reply", "split", b"\x01" + delivery(5, read_reply[:3]) + delivery(18, read_reply[3:])
      + delivery(10, write_reply))
write("fuzz_link_reply", "exception", b"\x02" + delivery(5, sealed([0x00, 0x83, 0x02]))
      + delivery(5, sealed([0x00, 0x86, 0x03])))
write("fuzz_link_reply", "other_station", b"\x04" + delivery(5, sealed([0x07, 0x03, 0x04, 0, 1, 0, 2]))
      + delivery(9, sealed([0x05, 0x03, 0x04, 0, 1, 0, 2])))

# fuzz_profile: a profile's text as qx71ctl save writes it, and edited.
write("fuzz_profile", "saved", b"""# QX71 profile: name = value, in the names and texts of qx71ctl read.
# Saved 2026-12-13T23:40:01.250+00:00 from COM3 (/dev/ttyUSB0), station 0, hardware number 4660

offset1 = 0.0
offset2 = -1.5
sensor = PT100
out1_upper = 100.0
out1_lower = 0.0
out1_value = 0
out1_mode = 4~20MA/2~10V
out1_fullscale = 0

# Per unit, applied only with --line-settings:
# station = 1
# rate = 9600
# parity = NONE
# stop_bits = 1.0
""")
write("fuzz_profile", "edited_crlf_bom", b"\xef\xbb\xbfsensor=k\r\noffset1 = 1.5 \xc2\xb0C   # warmer\r\n")
write("fuzz_profile", "read_only", b"offset1 = 1.0\nch1 = 25.0\n")
write("fuzz_profile", "twice", b"offset1 = 1.0\noffset1 = 2.0\n")
write("fuzz_profile", "out_of_range", b"offset1 = 12.8\nstation = 300\n")
write("fuzz_profile", "limit_tenths", b"out2_upper = 150.5\nout1_lower = -3276.8\n")
# The same harness reads its input as an existing --report file.
write("fuzz_profile", "report", b"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>QX71 commissioning certificates</title>
<style>
@page { size: A4; margin: 15mm; }
body { font-family: sans-serif; font-size: 10pt; }
section { page-break-after: always; break-after: page; }
section:last-child { page-break-after: auto; break-after: auto; }
table { border-collapse: collapse; width: 100%; }
td, th { border: 1px solid #888; padding: 2px 6px; text-align: left; }
.PASS { color: #060; } .FAIL { color: #a00; }
</style>
</head>
<body>
<section>
<h1>QX71 commissioning certificate</h1>
<p>Signature: ______________________</p>
</section>
</body>
</html>
""")

# fuzz_watch_log: a log as qx71ctl watch --csv writes it, with a gap and an open sensor.
write("fuzz_watch_log", "with_gap", b"""2026-12-13T23:40:01.250+01:00
\xef\xbb\xbftime,ch1,ch2,module_temp\r
2026-12-13T23:40:01.250+01:00,25.3,26.1,23.0\r
2026-12-13T23:40:02.250+01:00,,,\r
2026-12-13T23:40:03.250+01:00,25.4,error,23.0\r
""".replace(b"2026-12-13T23:40:01.250+01:00\n", b"", 1))
write("fuzz_watch_log", "utc_quoted", b"time,ch1,\"ch 2\"\n2026-12-13T10:00:00Z,-1.5,\"2.0\"\n")
write("fuzz_watch_log", "time_first", b"1999-12-31T23:59:59.999-05:30\ntime,ch1\n")
write("fuzz_watch_log", "two_runs", b"time,ch1\r\n2026-12-13T10:00:00.000Z,25.0\r\n"
      b"2026-12-13T10:00:01.000Z,25.1\r\ntime,ch1\r\n2026-12-13T09:00:00.000Z,24.0\r\n"
      b"2026-12-13T09:00:01.000Z,\r\n2026-12-13T09:30:00.000Z,24.2\r\n")

# fuzz_audit_line: a request frame; its bytes, cut at 0xFF, are also an entry's texts.
write("fuzz_audit_line", "write_offset1", bytes([0x00, 0x06, 0x01, 0xF4, 0xFF, 0xF1]))
write("fuzz_audit_line", "write_both_offsets",
      bytes([0x00, 0x10, 0x01, 0xF4, 0x00, 0x02, 0x04, 0x00, 0x0F, 0xFF, 0xF1]))
write("fuzz_audit_line", "count_too_large", bytes([0x00, 0x10, 0x01, 0xF4, 0xFF, 0xFF, 0xFE, 0x00]))
write("fuzz_audit_line", "texts_with_breaks", b"COM3\t\xffdev\r\n\xff\xff\xffoffset1")

# fuzz_loop_reading: a choice byte (bits 0-1 output mode, bit 2 volts, bit 3 --expect given), the
# list of --raw or --expect, a NUL, and a reading as typed.
write("fuzz_loop_reading", "defaults_4_20", b"\x01\x0012.01 mA")
write("fuzz_loop_reading", "raw_and_expect", b"\x090,1000,2000,3000,4000\x008.05")
write("fuzz_loop_reading", "volts", b"\x050, 2000 ,4000\x00 -0.5 v\r")
write("fuzz_loop_reading", "bad_list", b"\x08,,1.5\x00twenty")

# fuzz_record_import: --record files of check (with and before certificates) and loop.
CHECK_HEAD = (b"\xef\xbb\xbftime,port,device,station,hw_id,certificate,operator,reference_instrument,"
              b"reference_due,ambient_c,version,sensor,channel,unit,nominal,reference,reading,error,"
              b"tolerance,verdict,phase,offset_before,offset_after,reason\r\n")
write("fuzz_record_import", "check_adjusted", CHECK_HEAD +
      b"2025-03-03T10:00:00.000+01:00,COM3,/dev/ttyUSB0,1,23100,23100-20250303-001,Ada,TC-7,"
      b"2026-01-31,,1.0.0,PT100,ch1,\xc2\xb0C,100.00,100.00,100.60,0.60,0.50,FAIL,as found,0.0,-0.6,"
      b"\"error beyond \xc2\xb10.50 \xc2\xb0C, as found\"\r\n"
      b"2025-03-03T10:20:00.000+01:00,COM3,/dev/ttyUSB0,1,23100,23100-20250303-001,Ada,TC-7,"
      b"2026-01-31,,1.0.0,PT100,ch1,\xc2\xb0C,100.00,100.01,100.03,0.02,0.50,PASS,as left,0.0,-0.6,\r\n")
write("fuzz_record_import", "check_before_certificates",
      b"time,port,device,station,hw_id,channel,nominal,reference,reading,error,tolerance,verdict,"
      b"phase,offset_before,offset_after,reason\n"
      b"2023-05-01T09:00:00+02:00,COM3,/dev/ttyUSB0,1,23100,ch1,100.00,100.00,100.05,0.05,0.50,PASS,"
      b"as found,0.0,0.0,\n"
      b"2023-05-01T09:10:00+02:00,COM3,/dev/ttyUSB0,1,,ch2,0.00,,,,0.50,FAIL,as found,0.0,0.0,"
      b"the reference 'x' is not a number\n"
      b"2023-11-02T09:00:00+01:00,COM3,/dev/ttyUSB0,1,23100,ch1,100.00,100.00,100.09,0.09,0.50,PASS,"
      b"as found,0.0,0.0,\n")
write("fuzz_record_import", "loop_restored",
      b"time,port,device,station,hw_id,certificate,operator,reference_instrument,reference_due,"
      b"ambient_c,version,sensor,output,raw,expected,measured,unit,error,tolerance,verdict,reason\n"
      b"2025-04-01T10:00:00.000Z,COM3,/dev/ttyUSB0,1,23100,23100-20250401-001,Ada,DMM,,,1.0.0,"
      b"PT100,out1,0,4,4.01,mA,+0.01,0.05,PASS,\n"
      b"2025-04-01T10:02:00.000Z,COM3,/dev/ttyUSB0,1,23100,23100-20250401-001,Ada,DMM,,,1.0.0,"
      b"PT100,out1,1000,,,,,0.05,LEFT FORCED,\"no reply\nput it back\"\n")

# fuzz_spool: a mode byte, even: a spool file as a bench keeps it (each line its SHA-256 check sum's
# first 16 hex digits, a tab, then the kind and fields; see src/store/SpoolFormat.h); odd: bytes that
# make rows, texts cut at 0xFF.
import hashlib


def spool_line(*fields):
    content = "\t".join(fields).encode()
    return hashlib.sha256(content).hexdigest()[:16].encode() + b"\t" + content + b"\n"


SPOOL_HEADER = spool_line("qx71-spool", "1", "postgresql://lab@db.example/records")
SPOOL_RUN = spool_line("run", "3f1c0d2e-4a5b-4c6d-8e7f-000000000001", "bench-3", "check", "4660",
                       "Anna O'Brien", "anna", "qx71ctl", "1.2.3", "2026-12-13T08:00:00.000Z", "2",
                       "instrument", "calibrator\\tC-7", "due", "2027-01-31")
SPOOL_POINT = spool_line("point", "3f1c0d2e-4a5b-4c6d-8e7f-000000000002", "bench-3",
                         "3f1c0d2e-4a5b-4c6d-8e7f-000000000001", "2026-12-13T08:01:00.000Z", "1",
                         "as found", "100", "100,05", "100.05", "3", "100.04999999999998",
                         "0.30000000000000004", "1e-300", "100.04999999999998",
                         "-1.4210854715202004e-14", "0.5", "PASS")
SPOOL_END = spool_line("run-end", "3f1c0d2e-4a5b-4c6d-8e7f-000000000003", "bench-3",
                       "3f1c0d2e-4a5b-4c6d-8e7f-000000000001", "2026-12-13T08:05:00.000Z", "PASS",
                       "\\N")
write("fuzz_spool", "a_run", b"\x00" + SPOOL_HEADER + SPOOL_RUN + SPOOL_POINT + SPOOL_END)
write("fuzz_spool", "cut_short", b"\x00" + SPOOL_HEADER + SPOOL_RUN + SPOOL_POINT[:40])
write("fuzz_spool", "one_byte_changed",
      b"\x00" + SPOOL_HEADER + SPOOL_POINT.replace(b"100,05", b"100,06") + SPOOL_END)
write("fuzz_spool", "document", b"\x00" + SPOOL_HEADER + spool_line(
    "document", "d", "bench-3", "r", "4660-20261213-001", "html-page",
    "<h1>Certificate</h1>\\n<p>\\\\N</p>", "2026-12-13T08:04:00.000Z"))
write("fuzz_spool", "rows_from_bytes",
      b"\x01R\xffbench\xff\x00hw\xffop\xffuser\xffprog\xffver\xff\x02key\tk\xffvalue\nv\xfft")
