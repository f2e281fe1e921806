#!/usr/bin/env python3
"""Writes the seed inputs of the transport fuzz targets into corpus/<target>/, each laid out as
its target reads it (FuzzInput: bytes, 16-bit big-endian words, chunks prefixed by their 16-bit
length). The seeds are kept in the repository; run this again only to change them. Findings are
added to the corpus folders by hand and are never overwritten here. What each input comes to is
kept beside it as <input>.expected, written by `replay_<target> DIR --write-expected`."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def b(*values):
    return bytes(v & 0xFF for v in values)


def w(value):
    return struct.pack(">H", value & 0xFFFF)


def i32(value):
    return struct.pack(">I", value & 0xFFFFFFFF)


def chunk(data):
    if isinstance(data, str):
        data = data.encode("latin-1")
    return w(len(data)) + data


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


SELECT_DF01 = bytes.fromhex("00A40000000002DF01")
REPLY_FRAME = bytes.fromhex("5200040102" "9000")


def xsend_apdu():
    # mode, reply capacity, command text, reply bytes, then the claimed count for modes 1 to 3
    t = "xsend_apdu"
    write(t, "select_ok", b(0) + w(2048) + chunk("00A40000000002DF01") + chunk(b(0x90, 0x00)))
    write(t, "data_and_status", b(0) + w(2048) + chunk("00B0000000004C") + chunk(b(1, 2, 0x90, 0)))
    write(t, "raw_command", b(0) + w(2048) + chunk("0000000011223344") + chunk(b(0xAA, 0xBB)))
    write(t, "claims_more_than_written", b(1) + w(2048) + chunk("80320002000020") + chunk(b(1, 2, 0x90, 0)) + w(0x7FFF))
    write(t, "claims_one_byte", b(1) + w(2048) + chunk("80320002000020") + chunk(b(0x6A, 0x82)) + w(1))
    write(t, "negative_result", b(1) + w(2048) + chunk("00A40000000002DF01") + chunk(b()) + w(0xFFFB))
    write(t, "largest_reply_fits", b(0) + w(2047) + chunk("00B00000000000") + chunk(bytes(1021) + b(0x90, 0)))
    write(t, "reply_one_over_area", b(0) + w(2046) + chunk("00B00000000000") + chunk(bytes(1021) + b(0x90, 0)))
    write(t, "reply_beyond_text", b(3) + w(4100) + chunk("00B00000000000") + chunk(bytes(1024)) + b(0x7F))
    write(t, "malformed_odd", b(0) + w(2048) + chunk("00A4000") + chunk(b(0x90, 0)))
    write(t, "longest_command", b(0) + w(2048) + chunk("00" * 1024) + chunk(b(0x90, 0)))


def hid_send():
    # flags (1: input/output reports, 2: any declared length), report length, busy polls, send
    # failures, send error, poll failures, poll error, reply capacity, exchanges, command,
    # raw reports (count, chunks), firmware replies (chunks)
    t = "hid_send"

    def seed(name, flags=0, length=65, busy=0, sends=0, send_err=0, polls=0, poll_err=0, cap=1024, exchanges=0,
             command=SELECT_DF01, raws=(), replies=(REPLY_FRAME,)):
        data = b(flags) + w(length) + b(busy, sends, send_err, polls, poll_err) + w(cap) + b(exchanges)
        data += chunk(command) + b(len(raws)) + b"".join(chunk(r) for r in raws)
        data += b"".join(chunk(r) for r in replies)
        write(t, name, data)

    seed("feature_reply")
    seed("input_output_reply", flags=1)
    seed("busy_then_reply", busy=3)
    seed("never_answers", busy=7)
    seed("input_output_no_reply", flags=1, replies=())
    seed("disconnected_sends", sends=25, send_err=0)
    seed("other_send_error", sends=1, send_err=1)
    seed("polls_fail_disconnected", polls=7, poll_err=0)
    seed("raw_length_beyond_report", raws=(b(0, 0x52, 0xFF, 0xFF, 1, 2, 3),))
    seed("raw_length_one_over", length=16, raws=(b(0, 0x52, 0, 13) + bytes(12),))
    seed("raw_length_fills_report", length=16, raws=(b(0, 0x52, 0, 12) + bytes(12),))
    seed("raw_non_reply_input_output", flags=1, raws=(b(0, 0x41, 0, 4, 1, 2, 0x90, 0),))
    seed("smallest_report", length=4, command=b(), replies=(b(0x52, 0, 0),))
    seed("report_too_short", length=3)
    seed("report_beyond_buffers", length=1025)
    seed("largest_report", length=1024, replies=(b(0x52, 0x03, 0xFC) + bytes(1020),))
    seed("any_declared_length", flags=3, length=0xFFFF)
    seed("small_reply_area", cap=2)
    seed("command_fills_report", length=16, command=bytes(12))
    seed("command_over_report", length=16, command=bytes(13))
    seed("two_exchanges_stale_reply", exchanges=1, replies=(REPLY_FRAME,))


def botu_send():
    # flags (1: raw reply, 2: raw count, 4: not-connected errors, 8: any count, 16/32: exchanges),
    # failed writes, failed reads, bad tags, miscounted reads, count delta, raw count (32 bits),
    # reply capacity, command, raw reply, firmware replies (chunks)
    t = "botu_send"

    def seed(name, flags=0, writes=0, reads=0, tags=0, miscounts=0, delta=1, count=0, cap=1024, command=SELECT_DF01,
             raw=b(), replies=(REPLY_FRAME,)):
        data = b(flags, writes, reads, tags, miscounts, delta) + i32(count) + w(cap)
        data += chunk(command) + chunk(raw) + b"".join(chunk(r) for r in replies)
        write(t, name, data)

    seed("reply")
    seed("raw_exact_count", flags=3, count=7, raw=REPLY_FRAME)
    seed("raw_count_one_over", flags=3, count=8, raw=REPLY_FRAME)
    seed("raw_count_under", flags=3, count=6, raw=REPLY_FRAME)
    seed("raw_count_huge", flags=11, count=0xFFFFFFFF, raw=REPLY_FRAME)
    seed("raw_count_beyond_read", flags=3, count=1000, raw=b(0x52, 0x03, 0xE5) + bytes(997))
    seed("raw_header_only", flags=3, count=3, raw=b(0x52, 0, 0))
    seed("raw_count_past_delivered", flags=3, count=10, raw=b(0x52, 0, 7, 1, 2))
    seed("miscounted_reads", miscounts=2, delta=1)
    seed("miscounted_down", miscounts=7, delta=-1)
    seed("bad_tags", tags=3)
    seed("bad_tags_every_read", tags=7)
    seed("failed_writes", writes=3)
    seed("write_third_time", writes=2)
    seed("failed_reads_disconnected", flags=4, reads=7)
    seed("no_reply", replies=())
    seed("largest_reply", replies=(b(0x52, 0x01, 0xFD) + bytes(509),))
    seed("reply_beyond_read", replies=(b(0x52, 0x01, 0xFE) + bytes(510),))
    seed("small_reply_area", cap=3)
    seed("longest_command", command=bytes(1021))
    seed("command_over_frame", command=bytes(1022))
    seed("three_exchanges", flags=32, replies=(REPLY_FRAME, b(0x52, 0, 2, 0x6A, 0x82)))


def plugin_modules():
    # modules (count); per module: exports (1 enum, 2 open, 4 send, 8 close, 16 type, 32 not
    # loadable, 64 any enum count, 128 any send count), type kind (128: any 32-bit type follows),
    # name list, enum count, reply, send count, open result, file name stem / 2; then the list
    # capacity and the reply capacity
    t = "plugin_modules"

    def module(exports=0x1F, type_=3, names=(), raw_list=None, enum=None, reply=b(1, 0x90, 0), send=3, open_=1,
               stem=4):
        lst = raw_list if raw_list is not None else b"".join(n.encode("latin-1") + b"\0" for n in names)
        data = b(exports)
        if 0 <= type_ < 8:
            data += b(type_)
        else:
            data += b(0x80) + i32(type_)
        data += chunk(lst)
        count = len(names) if enum is None else enum
        data += i32(count) if exports & 0x40 else b(count + 2)
        data += chunk(reply)
        data += i32(send) if exports & 0x80 else w(send + 2)
        data += w(open_) + b(stem)
        return data

    def seed(name, modules, cap=33147, reply_cap=1024):
        write(t, name, b(len(modules)) + b"".join(modules) + w(cap) + w(reply_cap))

    seed("two_types", [module(type_=3, names=("KEY1", "KEY2")), module(type_=5, names=("KEYB",))])
    seed("same_type_twice", [module(type_=3, names=("A",)), module(type_=3, names=("B",))])
    seed("count_beyond_names", [module(names=("KEY1", "KEY2"), enum=100)])
    seed("negative_count", [module(names=("KEY1",), enum=-1), module(type_=5, names=("KEYB",))])
    seed("unterminated_list", [module(raw_list=b"A" * 33147, enum=5)])
    seed("name_of_300", [module(names=("N" * 300, "SHORT"))])
    seed("name_of_258", [module(names=("N" * 258,))])
    seed("empty_name_ends_list", [module(raw_list=b"A\0\0B\0", enum=3)])
    seed("small_list_area", [module(names=("KEY1", "KEY2")), module(type_=5, names=("KEYB",))], cap=10)
    seed("list_area_one_short", [module(names=("KEY1",))], cap=6)
    seed("send_beyond_area", [module(names=("KEY1",), exports=0x9F, send=2000)])
    seed("send_negative", [module(names=("KEY1",), send=-1)])
    seed("small_reply_area", [module(names=("KEY1",), send=3)], reply_cap=2)
    seed("long_module_file", [module(names=("KEY1",), stem=130), module(type_=5, names=("K",), stem=255)])
    seed("three_digit_and_negative_types",
         [module(type_=100, names=("KEY1",)), module(type_=-5, names=("KEY2",)), module(type_=0, names=("Z",))])
    seed("missing_exports", [module(exports=0x11, names=("KEY1",)), module(exports=0x17, type_=5, names=("K",))])
    seed("not_loadable", [module(exports=0x3F, names=("KEY1",))])
    seed("many_names", [module(names=tuple("K%03d" % i for i in range(200)))])


def check_key_exist():
    # mode (1: chunks are framed as "R" frames), keys (count); per key: flags (transport 0 HID
    # feature, 1 HID input/output, 2 disk, 3 CD-ROM; 4: long path; 8: report length from the
    # word; 16: 65-byte reports), path length byte, report length word; then the reply chunks
    # of all keys in the order the requests arrive
    t = "check_key_exist"

    def info_block(secure=False):
        block = bytearray(range(0x20, 0x40))
        block[8:12] = b(0x11, 0x22, 0x33, 0x44)
        block[17] = 0x13 if secure else 0x12
        return bytes(block)

    def info_file(label):
        data = b"VK" + b(1, 0, len(label)) + label.encode("latin-1")
        return data + bytes(max(0, 76 - len(data)))

    ok = b(0x90, 0x00)

    def probe(label="QORCSP_19_73_2G", secure=False):
        return [info_block(secure) + ok, ok, ok, info_file(label) + ok]

    def key(transport, flags=0, path=60, report=513):
        return b(transport | flags, path) + w(report)

    def seed(name, keys, chunks, framed=True):
        write(t, name, b(1 if framed else 0, len(keys)) + b"".join(keys) + b"".join(chunk(c) for c in chunks))

    seed("hid_feature_accepted", [key(0)], probe())
    seed("hid_input_output_accepted", [key(1)], probe())
    seed("hid_report_too_small_for_the_file", [key(1, 16)], probe())
    seed("disk_accepted", [key(2)], probe())
    seed("cdrom_blank_label", [key(3)], probe(label=""))
    seed("refused_then_accepted", [key(2), key(0)], probe("OTHER_CSP") + probe("csp"))
    seed("secure_key", [key(0)], probe(secure=True))
    seed("info_length_asked_again", [key(0)], [b(0x6C, 0x20)] + probe())
    seed("select_refused", [key(0)], [info_block() + ok, b(0x6A, 0x82)])
    seed("raw_frames", [key(0), key(2)],
         [b(0x52, 0, 34) + info_block() + ok, b(0x52, 0, 2) + ok, b(0x52, 0xFF, 0xFF) + ok, b(0x52, 0, 7, 1, 2)],
         framed=False)
    seed("long_paths", [key(2, 4, 109), key(2, 4, 110), key(0, 4, 150), key(0, 4, 63)], probe() * 4)
    seed("small_reports", [key(0, 8, report=20), key(1, 8, report=4)], probe() * 2)
    seed("eight_silent_keys", [key(i % 4) for i in range(8)], [])
    seed("label_length_past_file", [key(0)], probe()[:3] + [b"VK" + b(1, 0, 0xFE) + b"QOR" + ok])


if __name__ == "__main__":
    xsend_apdu()
    hid_send()
    botu_send()
    plugin_modules()
    check_key_exist()
