#!/usr/bin/env python3
"""A second, deliberately plain implementation of the game's compression,
written from the format's description, to check the C++ codec against.

    tocomp_reference.py encode TYPE IN OUT [IN OUT...]   bodies only, no header
    tocomp_reference.py decode TYPE IN OUT [IN OUT...]   each IN is a body
"""
import sys

N = 4096
NIL = N


def initial_window():
    w = bytearray()
    for v in range(256):
        w += bytes([v, 0]) * 4
    for v in range(256):
        w += bytes([v, 0xFF, v, 0xFF, v, 0xFF, v])
    w += bytes(256)
    assert len(w) == N
    return w


def encode(kind, data):
    F = 18 if kind == 1 else 17
    runs = kind == 3
    text = initial_window() + initial_window()[: F - 1]
    lson = [NIL] * (N + 1)
    rson = [NIL] * (N + 257)
    dad = [NIL] * (N + 1)
    best = [0, 0]  # position, length

    def insert(r):
        cmp = 1
        p = N + 1 + text[r]
        rson[r] = lson[r] = NIL
        best[1] = 0
        while True:
            if cmp >= 0:
                if rson[p] != NIL:
                    p = rson[p]
                else:
                    rson[p] = r
                    dad[r] = p
                    return
            else:
                if lson[p] != NIL:
                    p = lson[p]
                else:
                    lson[p] = r
                    dad[r] = p
                    return
            i = 1
            cmp = 0
            while i < F:
                cmp = text[r + i] - text[p + i]
                if cmp != 0:
                    break
                i += 1
            if i > best[1]:
                best[0] = p
                best[1] = i
                if i >= F:
                    break
        dad[r] = dad[p]
        lson[r] = lson[p]
        rson[r] = rson[p]
        dad[lson[p]] = r
        dad[rson[p]] = r
        if rson[dad[p]] == p:
            rson[dad[p]] = r
        else:
            lson[dad[p]] = r
        dad[p] = NIL

    def delete(p):
        if dad[p] == NIL:
            return
        if rson[p] == NIL:
            q = lson[p]
        elif lson[p] == NIL:
            q = rson[p]
        else:
            q = lson[p]
            if rson[q] != NIL:
                while rson[q] != NIL:
                    q = rson[q]
                rson[dad[q]] = lson[q]
                dad[lson[q]] = dad[q]
                lson[q] = lson[p]
                dad[lson[p]] = q
            rson[q] = rson[p]
            dad[rson[p]] = q
        dad[q] = dad[p]
        if rson[dad[p]] == p:
            rson[dad[p]] = q
        else:
            lson[dad[p]] = q
        dad[p] = NIL

    out = bytearray()
    s, r = 0, N - F
    nxt = 0
    length = 0
    while length < F and nxt < len(data):
        text[r + length] = data[nxt]
        length += 1
        nxt += 1
    if length == 0:
        return out
    for i in range(1, F + 1):
        insert(r - i)
    insert(r)
    cur = run_end = 0
    group = bytearray([0])
    mask = 1
    while length > 0:
        run = 0
        if runs:
            if run_end <= cur:
                run_end = cur + 1
                while run_end < len(data) and data[run_end] == data[cur]:
                    run_end += 1
            run = run_end - cur
        match = min(best[1], length)
        if runs:
            run = min(run, 274)
        unread = len(data) - nxt
        wins = runs and run > 3 and run >= match
        if wins:
            if unread <= run:
                run -= 1
        elif unread <= match:
            match -= 1
        wins = runs and run > 3 and run >= match
        if wins:
            c = text[r]
            if run <= 18:
                group += bytes([c, ((run - 3) << 4) | 0x0F])
            else:
                group += bytes([run - 19, 0x0F, c])
            match = run
        elif match > 2:
            pos = best[0]
            group += bytes([pos & 0xFF, ((pos >> 4) & 0xF0) | (match - 3)])
        else:
            group[0] |= mask
            group.append(text[r])
            match = 1
        mask = (mask << 1) & 0xFF
        if mask == 0:
            out += group
            group = bytearray([0])
            mask = 1
        i = 0
        while i < match and nxt < len(data):
            delete(s)
            text[s] = data[nxt]
            if s < F - 1:
                text[s + N] = data[nxt]
            nxt += 1
            s = (s + 1) % N
            r = (r + 1) % N
            cur += 1
            insert(r)
            i += 1
        while i < match:
            delete(s)
            s = (s + 1) % N
            r = (r + 1) % N
            cur += 1
            length -= 1
            if length:
                insert(r)
            i += 1
    if len(group) > 1:
        out += group
    return out


def decode(kind, body):
    F = 18 if kind == 1 else 17
    window = initial_window()
    r = N - F
    out = bytearray()
    pos = 0

    def emit(c):
        nonlocal r
        out.append(c)
        window[r] = c
        r = (r + 1) % N

    while pos < len(body):
        flags = body[pos]
        pos += 1
        for bit in range(8):
            if pos >= len(body):
                break
            if flags >> bit & 1:
                emit(body[pos])
                pos += 1
                continue
            if pos + 1 >= len(body):
                pos = len(body)
                break
            b0, b1 = body[pos], body[pos + 1]
            pos += 2
            p = b0 | (b1 & 0xF0) << 4
            if kind == 3 and b1 & 0x0F == 0x0F:
                if b1 >> 4 == 0:
                    if pos >= len(body):
                        break
                    c, count = body[pos], b0 + 19
                    pos += 1
                else:
                    c, count = b0, (b1 >> 4) + 3
                for _ in range(count):
                    emit(c)
            else:
                for k in range((b1 & 0x0F) + 3):
                    emit(window[(p + k) % N])
    return out


def main():
    command, kind, files = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    for source, target in zip(files[::2], files[1::2]):
        with open(source, "rb") as f:
            data = f.read()
        result = encode(kind, data) if command == "encode" else decode(kind, data)
        with open(target, "wb") as f:
            f.write(result)


if __name__ == "__main__":
    main()
