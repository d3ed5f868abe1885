#!/usr/bin/env python3
"""Independent big-integer reference for the expected values in the ed25519,
keys and signature tests (hash to point, scalar arithmetic, wide scalar
products, derivations, key images, foreign signatures). Run: python3 ed25519_reference.py"""
import random
random.seed(20261221)
P = 2**255 - 19
L = 2**252 + 27742317777372353535851937790883648493
D = -121665 * pow(121666, P - 2, P) % P
I = pow(2, (P - 1) // 4, P)
A = 486662
def inv(x): return pow(x, P-2, P)
def sqrt_even(a):
    a %= P
    r = pow(a, (P + 3) // 8, P)
    if r * r % P != a: r = r * I % P
    assert r * r % P == a
    return r if r % 2 == 0 else P - r
def add(p1, p2):
    (x1, y1), (x2, y2) = p1, p2
    t = D * x1 * x2 * y1 * y2 % P
    return ((x1*y2 + y1*x2) * inv(1 + t) % P, (y1*y2 + x1*x2) * inv(1 - t) % P)
def mul(k, pt):
    r = (0, 1)
    while k:
        if k & 1: r = add(r, pt)
        pt = add(pt, pt); k >>= 1
    return r
def enc(pt):
    x, y = pt
    return (y | ((x & 1) << 255)).to_bytes(32, 'little').hex()
def ratio_root(u, v):
    return u * pow(v, 3, P) * pow(u * pow(v, 7, P), (P - 5) // 8, P) % P
def h2p(s):
    u = int.from_bytes(s, 'little') % P
    v = 2 * u * u % P
    w = (v + 1) % P
    x = (w * w - A * A * v) % P
    r = ratio_root(w, x)
    t = r * r * x % P
    c1, c2 = sqrt_even(-2*A*(A+2)), sqrt_even(2*A*(A+2))
    c3, c4 = sqrt_even(-I*A*(A+2)), sqrt_even(I*A*(A+2))
    if t == w: X = r*c2*u % P; z = -A*v % P; sign = 0
    elif t == (-w) % P: X = r*c1*u % P; z = -A*v % P; sign = 0
    else:
        tt = t * I % P
        X = r * (c3 if tt != w else c4) % P; z = -A % P; sign = 1
    if (X & 1) != sign: X = (-X) % P
    Xp, Yp, Zp = X * (z + w) % P, (z - w) % P, (z + w) % P
    x, y = Xp * inv(Zp) % P, Yp * inv(Zp) % P
    assert (-x*x + y*y - 1 - D*x*x*y*y) % P == 0
    return (x, y)
def le(v, n=32): return v.to_bytes(n, 'little').hex()
print("// hash_to_point")
for s in [bytes(32), bytes([0xff]*32)] + [random.randbytes(32) for _ in range(6)]:
    print('{"%s", "%s"},' % (s.hex(), enc(h2p(s))))
print("// scalar a b c add sub mulsub")
rows = [(0, 5, 7), (L-1, L-1, L-1), (2**256-1, 2**256-1, 2**256-1), (L, 1, L+1)]
rows += [(random.getrandbits(256), random.getrandbits(256), random.getrandbits(256)) for _ in range(4)]
rows += [(random.randrange(L), random.randrange(L), random.randrange(L)) for _ in range(2)]
for a, b, c in rows:
    print('{"%s", "%s", "%s", "%s", "%s", "%s"},' % (le(a), le(b), le(c), le((a+b)%L), le((a-b)%L), le((c-a*b)%L)))
print("// reduce32(2^256-1)", le((2**256-1) % L))
# torsioned point times full-width scalars
yB = 4*inv(5) % P
B = (sqrt_even((yB*yB-1)*inv(D*yB*yB+1)), yB)
T8y = int.from_bytes(bytes.fromhex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"), 'little')
T8 = (sqrt_even((T8y*T8y-1)*inv(D*T8y*T8y+1)), T8y)
Q = add(mul(random.randrange(L), B), T8)
print("// scalar_mult point scalar result")
for k in [2**256-1, 2**255, 2**255 + random.getrandbits(200), L, 8*L, random.getrandbits(256)]:
    print('{"%s", "%s", "%s"},' % (enc(Q), le(k), enc(mul(k, Q))))

print("// hash_to_point by branch")
import random
random.seed(99)
def branch(s):
    u = int.from_bytes(s, 'little') % P
    v = 2*u*u % P; w = (v+1) % P; x = (w*w - A*A*v) % P
    r = ratio_root(w, x); t = r*r*x % P
    return 'w' if t == w else '-w' if t == (-w)%P else ('c3' if t*I%P != w else 'c4')
want = {'w': 2, '-w': 2, 'c3': 2, 'c4': 2}
out = [bytes(32), bytes([0xff]*32)]
while any(want.values()):
    s = random.randbytes(32)
    b = branch(s)
    if want[b]:
        want[b] -= 1; out.append(s)
for s in out:
    p = h2p(s)
    print('{"%s", "%s", "%s"},  // %s' % (s.hex(), enc(p), enc(mul(8, p)), branch(s)))

import random

random.seed(777)

RC = [0x0000000000000001, 0x0000000000008082, 0x800000000000808A, 0x8000000080008000, 0x000000000000808B,
      0x0000000080000001, 0x8000000080008081, 0x8000000000008009, 0x000000000000008A, 0x0000000000000088,
      0x0000000080008009, 0x000000008000000A, 0x000000008000808B, 0x800000000000008B, 0x8000000000008089,
      0x8000000000008003, 0x8000000000008002, 0x8000000000000080, 0x000000000000800A, 0x800000008000000A,
      0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008]
ROT = [[0, 36, 3, 41, 18], [1, 44, 10, 45, 2], [62, 6, 43, 15, 61], [28, 55, 25, 21, 56], [27, 20, 39, 8, 14]]
M64 = (1 << 64) - 1
def rol(v, n): return ((v << n) | (v >> (64 - n))) & M64 if n else v
def keccak_f(A):
    for rnd in range(24):
        C = [A[x][0] ^ A[x][1] ^ A[x][2] ^ A[x][3] ^ A[x][4] for x in range(5)]
        D = [C[(x - 1) % 5] ^ rol(C[(x + 1) % 5], 1) for x in range(5)]
        A = [[A[x][y] ^ D[x] for y in range(5)] for x in range(5)]
        B = [[0] * 5 for _ in range(5)]
        for x in range(5):
            for y in range(5):
                B[y][(2 * x + 3 * y) % 5] = rol(A[x][y], ROT[x][y])
        A = [[B[x][y] ^ ((~B[(x + 1) % 5][y]) & B[(x + 2) % 5][y]) for y in range(5)] for x in range(5)]
        A[0][0] ^= RC[rnd]
    return A
def keccak256(data):
    rate = 136
    msg = bytearray(data) + b'\x01'
    while len(msg) % rate: msg += b'\x00'
    msg[-1] |= 0x80
    A = [[0] * 5 for _ in range(5)]
    for off in range(0, len(msg), rate):
        for i in range(rate // 8):
            x, y = i % 5, i // 5
            A[x][y] ^= int.from_bytes(msg[off + 8 * i: off + 8 * i + 8], 'little')
        A = keccak_f(A)
    out = b''.join(A[i % 5][i // 5].to_bytes(8, 'little') for i in range(4))
    return out

# check against the shared vectors
for line in open(__import__('os').path.join(__import__('os').path.dirname(__file__), 'data', 'keccak256.txt')):
    if line.startswith('#'): continue
    i, o = line.split()
    assert keccak256(b'' if i == '-' else bytes.fromhex(i)).hex() == o
yB = 4 * inv(5) % P
G = (sqrt_even((yB * yB - 1) * inv(D * yB * yB + 1)), yB)
def encb(pt): return bytes.fromhex(enc(pt))
def Hs(b): return int.from_bytes(keccak256(b), 'little') % L
def Hp(Pbytes): return mul(8, h2p(keccak256(Pbytes)))
def varint(n):
    out = b''
    while n >= 0x80: out += bytes([(n & 0x7f) | 0x80]); n >>= 7
    return out + bytes([n])
def sc(v): return v.to_bytes(32, 'little').hex()
def rs(): return random.randrange(L)

x_spend, x_view, r_tx = rs(), rs(), rs()
Spend, View, R = mul(x_spend, G), mul(x_view, G), mul(r_tx, G)
Dv = mul(8 * r_tx, View)
print('// derivation: view public, tx secret, derivation, index, spend public, one-time key, one-time secret, key image')
idx = 300
s = Hs(encb(Dv) + varint(idx))
Pot = add(Spend, mul(s, G))
xot = (x_spend + s) % L
KI = mul(xot, Hp(encb(Pot)))
print('"%s", "%s", "%s", %d, "%s", "%s", "%s", "%s"' % (enc(View), sc(r_tx), enc(Dv), idx, enc(Spend), enc(Pot), sc(xot), enc(KI)))
prefix = random.randbytes(32)
print('// prefix', prefix.hex())
# plain signature
k = rs()
c = Hs(prefix + encb(Spend) + encb(mul(k, G)))
r = (k - c * x_spend) % L
print('// signature by spend key', sc(c) + sc(r))
# ring signature, n = 3, real = 1 (the one-time key above)
ring = [mul(rs(), G), Pot, mul(rs(), G)]
buf = prefix
cs, rsig, total = [], [], 0
for i, Pi in enumerate(ring):
    if i == 1:
        k = rs()
        buf += encb(mul(k, G)) + encb(mul(k, Hp(encb(Pi))))
        cs.append(None); rsig.append(None)
    else:
        ci, ri = rs(), rs()
        buf += encb(add(mul(ci, Pi), mul(ri, G))) + encb(add(mul(ri, Hp(encb(Pi))), mul(ci, KI)))
        cs.append(ci); rsig.append(ri); total += ci
cj = (Hs(buf) - total) % L
cs[1] = cj; rsig[1] = (k - cj * xot) % L
print('// ring keys', ' '.join(enc(p) for p in ring))
print('// ring sigs', ' '.join(sc(cs[i]) + sc(rsig[i]) for i in range(3)))
# transaction proof for R = r*G, D = r*View (no cofactor)
Dp = mul(r_tx, View)
k = rs()
c = Hs(prefix + encb(Dp) + encb(mul(k, G)) + encb(mul(k, View)))
r = (k - c * r_tx) % L
print('// proof R A D sig', enc(R), enc(View), enc(Dp), sc(c) + sc(r))
