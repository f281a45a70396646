#!/usr/bin/env python3
"""A game client that knows only the wire format: it connects to a server over UDP, signs on,
acknowledges frames and decodes every player state and entity list it receives.

It shares no code with the engine. It checks what it decodes and exits 0 when everything
agreed, 1 with the reason otherwise. Usage: wire_client.py PORT PROTOCOL [FRAMES]
"""
import socket
import struct
import sys
import time

PROTOCOL_LEGACY, PROTOCOL_DVX = 32, 33
FRAGMENT_SIZE = 1300

# Server message types.
SVC_NOP, SVC_DISCONNECT, SVC_RECONNECT, SVC_PRINT, SVC_STUFFTEXT = 8, 9, 10, 12, 13
SVC_SERVERDATA, SVC_CONFIGSTRING, SVC_SPAWNBASELINE, SVC_CENTERPRINT = 14, 15, 16, 17
SVC_PLAYERINFO, SVC_PACKETENTITIES, SVC_FRAME, SVC_LAYOUT, SVC_INVENTORY = 19, 20, 22, 5, 6
# Client message types.
CLMSG_NOP, CLMSG_MOVE, CLMSG_USERINFO, CLMSG_COMMAND = 1, 2, 3, 4

# Entity delta bits.
E_ORIGIN_X, E_ORIGIN_Y, E_ANGLE1, E_ANGLE2, E_FRAME8, E_SMALL, E_REMOVE, E_MORE1 = (
    0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80)
E_NUMBER16, E_ORIGIN_Z, E_ANGLE0, E_MODEL, E_RENDER8, E_EVENT, E_EFFECTS8, E_MORE2 = (
    0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000, 0x4000, 0x8000)
E_SKIN8, E_FRAME16, E_RENDER16, E_EFFECTS16, E_SOUND16, E_PART3, E_MORE3 = (
    0x10000, 0x20000, 0x40000, 0x80000, 0x100000, 0x200000, 0x800000)
E_OLD_ORIGIN, E_SKIN16, E_SOUND8, E_SOLID, E_PART_COUNT, E_PARTS, E_LIGHTS, E_SHADE = (
    0x1000000, 0x2000000, 0x4000000, 0x8000000, 0x10000000, 0x20000000, 0x40000000, 0x80000000)

# Player state bits.
P_MOVETYPE, P_ORIGIN, P_VELOCITY, P_TIMER, P_MOVEFLAGS, P_GRAVITY, P_DELTAANGLES = (
    0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40)
P_VIEWOFFSET, P_VIEWANGLES, P_KICKANGLES, P_BLEND, P_FOV, P_GUNINDEX, P_GUNFRAME, P_RDFLAGS = (
    0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000, 0x4000, 0x8000)


class Fail(Exception):
    pass


class Reader:
    def __init__(self, data, pos=0):
        self.data, self.pos = data, pos

    def left(self):
        return len(self.data) - self.pos

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.pos + size > len(self.data):
            raise Fail("message ends inside a %r field at %d" % (fmt, self.pos))
        (value,) = struct.unpack_from("<" + fmt, self.data, self.pos)
        self.pos += size
        return value

    def byte(self):
        return self.take("B")

    def char(self):
        return self.take("b")

    def short(self):
        return self.take("h")

    def long(self):
        return self.take("i")

    def string(self):
        end = self.pos
        while end < len(self.data) and self.data[end] not in (0, 0xFF):
            end += 1
        text = self.data[self.pos:end].decode("latin-1")
        self.pos = min(end + 1, len(self.data))
        return text


def new_entity(number=0):
    return {"number": number, "origin": [0.0] * 3, "angles": [0.0] * 3, "old_origin": [0.0] * 3,
            "model": 0, "frame": 0, "skin": 0, "effects": 0, "render": (0, 0), "solid": 0, "sound": 0,
            "event": 0, "part_count": 0, "parts": [[0, 0, [0] * 8] for _ in range(8)], "part3_model": 0,
            "lights": (), "shade": 0}


def copy_entity(e):
    c = dict(e)
    c["origin"], c["angles"], c["old_origin"] = list(e["origin"]), list(e["angles"]), list(e["old_origin"])
    c["parts"] = [[p[0], p[1], list(p[2])] for p in e["parts"]]
    return c


def new_player():
    return {"move_type": 0, "origin": [0] * 3, "velocity": [0] * 3, "timer": 0, "move_flags": 0, "gravity": 0,
            "delta_angles": [0] * 3, "view_offset": [0] * 3, "view_angles": [0] * 3, "kick": [0] * 3,
            "gun_index": 0, "gun_parts": [[0, 0, [0] * 8] for _ in range(8)], "gun_frame": 0,
            "gun_offset": [0] * 3, "gun_angles": [0] * 3, "blend": [0] * 4, "fov": 0, "rdflags": 0,
            "stats": [0] * 32}


def copy_player(p):
    c = {k: (list(v) if isinstance(v, list) else v) for k, v in p.items()}
    c["gun_parts"] = [[q[0], q[1], list(q[2])] for q in p["gun_parts"]]
    return c


class Client:
    def __init__(self, port, protocol):
        self.address = ("127.0.0.1", port)
        self.protocol_wanted = protocol
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.settimeout(0.05)
        self.pelport = 0x3A5C
        # Channel state.
        self.out_seq = 1
        self.in_seq = 0
        self.in_rel = 0        # reliable bit of the last reliable data received
        self.rel_seq = 0       # our reliable bit
        self.in_ack = 0
        self.in_rel_ack = 0
        self.last_rel_packet = 0
        self.rel_data = b""    # reliable data in flight
        self.pending = b""     # reliable data being collected
        self.frag_seq, self.frag = 0, b""
        # Game state.
        self.protocol = PROTOCOL_LEGACY
        self.player_number = None
        self.spawn_count = None
        self.configstrings = {}
        self.baselines = {}
        self.frames = {}       # frame number -> (player, {number: entity})
        self.latest = None
        self.full_frames = self.delta_frames = 0
        self.frame_log = []

    # -- connectionless --------------------------------------------------------------------
    def oob(self, text):
        self.sock.sendto(b"\xff\xff\xff\xff" + text.encode("latin-1"), self.address)

    def ask(self, text, answer_prefix, seconds=5):
        deadline = time.time() + seconds
        while time.time() < deadline:
            self.oob(text)
            end = time.time() + 0.5
            while time.time() < end:
                try:
                    data, _ = self.sock.recvfrom(65536)
                except socket.timeout:
                    continue
                if data[:4] == b"\xff\xff\xff\xff":
                    reply = data[4:].decode("latin-1")
                    if reply.startswith(answer_prefix):
                        return reply
                    if reply.startswith("print\n"):
                        raise Fail("server refused: " + reply[6:].strip())
        raise Fail("no answer to " + text.split()[0])

    def connect(self):
        # The server may still be loading its map: ask for a while.
        self.challenge = int(self.ask("getchallenge\n", "challenge", 30).split()[1])
        userinfo = "\\name\\wireclient\\skin\\male_thug/009 019 017\\rate\\25000\\msg\\1"
        line = 'connect 32 %d %d "%s" fps snp%s modstack=1 vote=1\n' % (
            self.pelport, self.challenge, userinfo, " dvx=1" if self.protocol_wanted == PROTOCOL_DVX else "")
        self.ask(line, "client_connect")
        self.command("new")

    # -- channel -----------------------------------------------------------------------------
    def command(self, text):
        self.pending += bytes([CLMSG_COMMAND]) + text.encode("latin-1") + b"\0"

    def send(self, unreliable=b""):
        resend = self.last_rel_packet < self.in_ack and self.in_rel_ack != self.rel_seq and self.rel_data
        send_rel = bool(resend)
        if not self.rel_data and self.pending:
            self.rel_data, self.pending = self.pending, b""
            self.rel_seq ^= 1
            send_rel = True
        w1 = (self.out_seq & 0x3FFFFFFF) | (send_rel << 31)
        w2 = (self.in_seq & 0x3FFFFFFF) | (self.in_rel << 31)
        packet = struct.pack("<IIH", w1, w2, self.pelport)
        if send_rel:
            packet += self.rel_data
            self.last_rel_packet = self.out_seq
        self.out_seq += 1
        if len(packet) + len(unreliable) <= 1400:
            packet += unreliable
        self.sock.sendto(packet, self.address)

    def receive(self, data):
        """The payload of an accepted packet, or None."""
        if len(data) < 8 or data[:4] == b"\xff\xff\xff\xff":
            return None
        w1, w2 = struct.unpack_from("<II", data)
        seq, reliable, fragment = w1 & 0x3FFFFFFF, w1 >> 31, (w1 >> 30) & 1
        ack, ack_rel = w2 & 0x3FFFFFFF, w2 >> 31
        if seq <= self.in_seq:
            return None
        payload = data[8:]
        if fragment:
            if self.protocol != PROTOCOL_DVX or len(payload) < 6:
                return None
            offset, word = struct.unpack_from("<iH", payload)
            length, more = word & 0x7FFF, word >> 15
            if length == 0 or len(payload) < 6 + length:
                raise Fail("bad fragment header")
            if seq != self.frag_seq:
                self.frag_seq, self.frag = seq, b""
            if offset < len(self.frag):
                return None
            if offset > len(self.frag):
                self.frag_seq, self.frag = 0, b""
                return None
            self.frag += payload[6:6 + length]
            if more:
                return None
            payload, self.frag_seq, self.frag = self.frag, 0, b""
        if ack_rel == self.rel_seq:
            self.rel_data = b""
        self.in_seq, self.in_ack, self.in_rel_ack = seq, ack, ack_rel
        if reliable:
            self.in_rel ^= 1
        return payload

    # -- messages ----------------------------------------------------------------------------
    def coord(self, r):
        return (r.long() if self.protocol == PROTOCOL_DVX else r.short()) * 0.125

    def model_index(self, r):
        return r.short() if self.protocol == PROTOCOL_DVX else r.byte()

    def parse(self, payload):
        r = Reader(payload)
        while r.left() > 0:
            kind = r.byte()
            if kind == SVC_NOP:
                continue
            if kind == SVC_PRINT:
                r.byte()
                r.string()
            elif kind in (SVC_CENTERPRINT, SVC_LAYOUT):
                r.string()
            elif kind == SVC_INVENTORY:
                for _ in range(256):
                    r.short()
            elif kind == SVC_STUFFTEXT:
                self.stufftext(r.string())
            elif kind == SVC_SERVERDATA:
                self.serverdata(r)
            elif kind == SVC_CONFIGSTRING:
                index = r.take("H")
                self.configstrings[index] = r.string()
            elif kind == SVC_SPAWNBASELINE:
                bits, number = self.entity_header(r)
                self.baselines[number] = self.entity_delta(r, new_entity(number), bits)
            elif kind == SVC_FRAME:
                self.frame(r)
            elif kind in (SVC_DISCONNECT, SVC_RECONNECT):
                raise Fail("server ended the connection (%d)" % kind)
            else:
                # Effects and sounds whose layouts this client does not carry: the rest of the
                # packet is unreliable datagram data after the frame, left unread.
                return

    def stufftext(self, text):
        for line in text.split("\n"):
            words = line.split()
            if not words or words[0].startswith("\x7f"):
                continue
            if words[0] == "cmd":
                self.command(" ".join(words[1:]))
            elif words[0] == "precache":
                self.command("begin %s" % words[1])

    def serverdata(self, r):
        self.protocol = r.long()
        if self.protocol not in (PROTOCOL_LEGACY, PROTOCOL_DVX):
            raise Fail("server data with protocol %d" % self.protocol)
        if self.protocol == PROTOCOL_DVX:
            caps = [r.short(), r.short()] + [r.long() for _ in range(9)]
            if caps[0] != 1 or caps[1] not in (16, 32):
                raise Fail("capability record %r" % caps)
            self.caps = caps
        self.spawn_count = r.long()
        r.byte()
        self.game_dir = r.string()
        self.player_number = r.short()
        self.level_name = r.string()

    def entity_header(self, r):
        bits = r.byte()
        if bits & E_MORE1:
            bits |= r.byte() << 8
        if bits & E_MORE2:
            bits |= r.byte() << 16
        if bits & E_MORE3:
            bits |= r.byte() << 24
        number = r.short() if bits & E_NUMBER16 else r.byte()
        return bits, number

    def entity_delta(self, r, base, bits):
        e = copy_entity(base)
        e["event"] = 0
        if bits & E_MODEL:
            e["model"] = self.model_index(r)
        if bits & E_PART_COUNT:
            e["part_count"] = r.byte()
        if bits & E_PARTS:
            self.parts(r, e["parts"])
        if bits & E_PART3:
            e["part3_model"] = self.model_index(r)
        if bits & E_FRAME8:
            e["frame"] = r.byte()
        if bits & E_FRAME16:
            e["frame"] = r.short()
        if bits & E_SKIN8 and bits & E_SKIN16:
            e["skin"] = r.take("I")
        elif bits & E_SKIN8:
            e["skin"] = r.byte()
        elif bits & E_SKIN16:
            e["skin"] = r.take("H")
        if bits & E_EFFECTS8 and bits & E_EFFECTS16:
            e["effects"] = r.long()
        elif bits & E_EFFECTS8:
            e["effects"] = r.byte()
        elif bits & E_EFFECTS16:
            e["effects"] = r.short()
        if bits & E_RENDER8 and bits & E_RENDER16:
            e["render"] = (r.take("I"), r.take("I"))
        elif bits & E_RENDER8:
            e["render"] = (r.byte(), r.byte())
        elif bits & E_RENDER16:
            e["render"] = (r.take("H"), r.take("H"))
        for i, bit in enumerate((E_ORIGIN_X, E_ORIGIN_Y, E_ORIGIN_Z)):
            if bits & bit:
                if bits & E_SMALL:
                    e["origin"][i] = base["origin"][i] + (r.byte() - 128) * 0.25
                else:
                    e["origin"][i] = self.coord(r)
        for i, bit in enumerate((E_ANGLE0, E_ANGLE1, E_ANGLE2)):
            if bits & bit:
                e["angles"][i] = r.char() * 1.40625
        if bits & E_OLD_ORIGIN:
            e["old_origin"] = [self.coord(r) for _ in range(3)]
        if bits & E_SOUND8:
            e["sound"] = r.byte()
        if bits & E_SOUND16:
            e["sound"] = r.short()
        if bits & E_EVENT:
            e["event"] = r.byte()
        if bits & E_SOLID:
            e["solid"] = r.take("H")
        if bits & E_SHADE:
            e["shade"] = r.byte()
        if bits & E_LIGHTS:
            if self.protocol == PROTOCOL_DVX:
                count = r.byte()
                if count > 3:
                    raise Fail("light count %d" % count)
                e["lights"] = tuple(r.short() for _ in range(count))
            else:
                word = r.take("I")
                e["lights"] = tuple((word >> (10 * i)) & 0x3FF for i in range(3))
        return e

    def parts(self, r, parts):
        mask = r.byte()
        for i in range(8):
            if not mask & (1 << i):
                continue
            flags = r.byte()
            if flags & ~7:
                raise Fail("part flags 0x%x" % flags)
            if flags & 1:
                parts[i][0] = self.model_index(r)
            if flags & 2:
                parts[i][1] = r.byte()
            if flags & 4:
                skins = r.byte()
                for k in range(8):
                    if skins & (1 << k):
                        parts[i][2][k] = r.byte()

    def player_delta(self, r, base):
        p = copy_player(base)
        wide = self.protocol == PROTOCOL_DVX
        bits = r.take("H")
        if bits & 0x80:
            raise Fail("player state bit 0x80 set")
        if bits & P_MOVETYPE:
            p["move_type"] = r.byte()
        if bits & P_ORIGIN:
            p["origin"] = [r.long() if wide else r.short() for _ in range(3)]
        if bits & P_VELOCITY:
            p["velocity"] = [r.long() if wide else r.short() for _ in range(3)]
        if bits & P_TIMER:
            p["timer"] = r.byte()
        if bits & P_MOVEFLAGS:
            p["move_flags"] = r.byte()
        if bits & P_GRAVITY:
            p["gravity"] = r.short()
        if bits & P_DELTAANGLES:
            p["delta_angles"] = [r.short() for _ in range(3)]
        if bits & P_VIEWOFFSET:
            p["view_offset"] = [r.char() * 0.25, r.char() * 0.25, r.short() * 360 / 65536]
        if bits & P_VIEWANGLES:
            p["view_angles"] = [r.short() * 360 / 65536 for _ in range(3)]
        if bits & P_KICKANGLES:
            p["kick"] = [r.char() * 0.25 for _ in range(3)]
        if not bits & P_GUNINDEX:
            raise Fail("player state without the gun index")
        p["gun_index"] = self.model_index(r)
        self.parts(r, p["gun_parts"])
        if bits & P_GUNFRAME:
            p["gun_frame"] = r.short() if wide else r.byte()
            p["gun_offset"] = [r.char() * 0.25 for _ in range(3)]
            p["gun_angles"] = [r.char() * 0.25 for _ in range(3)]
        if bits & P_BLEND:
            p["blend"] = [r.byte() / 255 for _ in range(4)]
        if bits & P_FOV:
            p["fov"] = r.byte()
        if bits & P_RDFLAGS:
            p["rdflags"] = r.byte()
        stats = r.take("I")
        for i in range(32):
            if stats & (1 << i):
                p["stats"][i] = r.short()
        return p

    def frame(self, r):
        number = r.long()
        delta = r.long()
        r.byte()   # suppressed count
        area_bytes = r.byte()
        for _ in range(area_bytes):
            r.byte()
        if delta == -1:
            base_player, base_entities = new_player(), {}
            self.full_frames += 1
        else:
            if delta not in self.frames:
                raise Fail("frame %d is a delta from frame %d, which this client never received" % (number, delta))
            if delta >= number:
                raise Fail("frame %d is a delta from a later frame %d" % (number, delta))
            base_player, base_entities = self.frames[delta]
            self.delta_frames += 1
        if r.byte() != SVC_PLAYERINFO:
            raise Fail("frame without player state")
        player = self.player_delta(r, base_player)
        if r.byte() != SVC_PACKETENTITIES:
            raise Fail("frame without entities")
        entities = {}
        old = sorted(base_entities)
        oi = 0
        last = 0
        while True:
            bits, num = self.entity_header(r)
            if num == 0 and bits == 0:
                break
            if num <= last:
                raise Fail("entity %d after %d in frame %d" % (num, last, number))
            last = num
            while oi < len(old) and old[oi] < num:
                entities[old[oi]] = base_entities[old[oi]]
                oi += 1
            if bits & E_REMOVE:
                if oi >= len(old) or old[oi] != num:
                    raise Fail("removal of entity %d that frame %d does not hold" % (num, delta))
                oi += 1
                continue
            if oi < len(old) and old[oi] == num:
                entities[num] = self.entity_delta(r, base_entities[num], bits)
                oi += 1
            else:
                if num not in self.baselines and not bits & E_OLD_ORIGIN:
                    raise Fail("new entity %d without a baseline or its old origin" % num)
                entities[num] = self.entity_delta(r, self.baselines.get(num, new_entity(num)), bits)
        for n in old[oi:]:
            entities[n] = base_entities[n]
        for n, e in entities.items():
            e["number"] = n
        if self.latest is not None and number <= self.latest:
            raise Fail("frame %d after frame %d" % (number, self.latest))
        self.frames[number] = (player, entities)
        for n in [f for f in self.frames if f < number - 32]:
            del self.frames[n]
        self.latest = number
        self.frame_log.append((number, delta))

    def move(self, acknowledge):
        # The checksum byte is the engine's own; a wrong one leaves the commands unrun, while the
        # frame the message acknowledges still counts, which is all this client needs.
        body = bytes([CLMSG_MOVE, 0]) + struct.pack("<i", acknowledge)
        body += bytes([0, 0, 0]) * 3   # three unchanged commands: no bits, msec 0, light 0
        return body


def check(condition, text):
    if not condition:
        raise Fail(text)


def compare_full(c, full):
    """Differences between the full frame `full` and the delta-built frame before it."""
    earlier = [f for f, _ in c.frame_log if f < full]
    if not earlier or max(earlier) not in c.frames:
        return ["no frame before %d" % full]
    a, b = c.frames[max(earlier)], c.frames[full]
    found = []
    if sorted(a[1]) != sorted(b[1]):
        found.append("entity sets %s / %s" % (sorted(a[1]), sorted(b[1])))
    for n in set(a[1]) & set(b[1]):
        x, y = dict(a[1][n], event=0), dict(b[1][n], event=0)
        if x != y:
            found.append("entity %d: delta-built %r, full %r" % (n, x, y))
    # The weapon's idle animation steps on every frame by itself: its frame is left out.
    if dict(a[0], gun_frame=0) != dict(b[0], gun_frame=0):
        found.append("player: delta-built %r, full %r" % (a[0], b[0]))
    return found


def run(port, protocol, wanted_frames):
    c = Client(port, protocol)
    c.connect()
    deadline = time.time() + 30
    # Now and then the client acknowledges nothing, so that the server sends a full frame, which
    # is compared with the delta-built frame before it.
    checkpoints = {wanted_frames * k // 4 for k in (1, 2, 3)}
    asking = False
    comparisons = []
    while time.time() < deadline and len(c.frame_log) < wanted_frames:
        if len(c.frame_log) in checkpoints:
            checkpoints.discard(len(c.frame_log))
            asking = True
        if asking and c.frame_log and c.frame_log[-1][1] == -1 and len(c.frame_log) > wanted_frames // 4:
            comparisons.append(compare_full(c, c.frame_log[-1][0]))
            asking = False
        acknowledge = -1 if asking or c.latest is None else c.latest
        c.send(c.move(acknowledge) if c.latest is not None else b"")
        try:
            data, _ = c.sock.recvfrom(70000)
        except socket.timeout:
            continue
        payload = c.receive(data)
        if payload is not None:
            c.parse(payload)

    check(c.player_number is not None, "no server data")
    check(c.protocol == protocol, "protocol %d, wanted %d" % (c.protocol, protocol))
    check(len(c.frame_log) >= wanted_frames, "only %d frames arrived" % len(c.frame_log))
    check(c.delta_frames > 0 and c.full_frames > 1,
          "frames: %d full, %d deltas" % (c.full_frames, c.delta_frames))
    numbers = [f for f, _ in c.frame_log]
    check(all(b > a for a, b in zip(numbers, numbers[1:])), "frame numbers do not advance")

    player, entities = c.frames[c.latest]
    own = c.player_number + 1
    check(own in entities, "own entity %d missing from the frame (has %s)" % (own, sorted(entities)))
    me = entities[own]
    for i in range(3):
        check(abs(me["origin"][i] - player["origin"][i] / 8) <= 0.25,
              "own entity at %s, player state at %s" % (me["origin"], [v / 8 for v in player["origin"]]))
    check(me["model"] != 0, "own entity has no model")
    check(player["fov"] > 0, "player state without a field of view")
    check(c.configstrings.get(0), "no level name configstring")
    # The player may still be settling at one comparison; standing still, the rest must agree.
    check(len(comparisons) >= 2, "only %d full frames to compare" % len(comparisons))
    check(sum(1 for found in comparisons if not found) >= len(comparisons) - 1,
          "full and delta-built frames differ: %s" % comparisons)

    status = c.ask("status\n", "print\n")
    check("wireclient" in status, "the server's status does not list this client:\n" + status)

    c.command("disconnect")
    c.send()
    print("protocol %d: player %d, %d frames (%d full, %d deltas), %d entities, origin %s" % (
        c.protocol, c.player_number, len(c.frame_log), c.full_frames, c.delta_frames, len(entities),
        " ".join("%g" % (v / 8) for v in player["origin"])))


def main():
    port, protocol = int(sys.argv[1]), int(sys.argv[2])
    frames = int(sys.argv[3]) if len(sys.argv) > 3 else 40
    try:
        run(port, protocol, frames)
    except Fail as error:
        print("wire client: " + str(error))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
