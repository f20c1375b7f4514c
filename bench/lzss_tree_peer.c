/* A benchmark peer for the game compression: the LZSS encoder and decoder
 * with the binary-search-tree match finder in the form of the public-domain
 * 1989 program, written here from the algorithm's description. Window of
 * 4096 bytes, matches of 3 to 18 bytes, one flag byte per eight tokens; the
 * window starts filled with spaces. Files are read and written a byte at a
 * time through stdio, as that program does. Only the speed matters here:
 * its output is not the game's format.
 *   lzss_tree_peer e IN OUT    encode
 *   lzss_tree_peer d IN OUT    decode */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* N must stay a power of two, since positions wrap with & (N - 1), and no larger than 4096, since
   a position is written in twelve bits. */
#define N 4096
#define F 18
#define THRESHOLD 2
/* NIL is a real index: slot N of the link arrays takes writes such as dad[lson[p]] = r when p has
   no left child. */
#define NIL N

/* The last F - 1 bytes repeat the first ones, so a comparison near the end of the window needs no
   wrapping. */
static unsigned char text_buf[N + F - 1];
static int match_position, match_length;
/* rson[N + 1] to rson[N + 256] are the roots of 256 trees, one per first byte; dad[i] == NIL marks
   a position that is in no tree. */
static int lson[N + 1], rson[N + 257], dad[N + 1];

static void init_tree(void) {
    int i;
    for (i = N + 1; i <= N + 256; i++) rson[i] = NIL;
    for (i = 0; i < N; i++) dad[i] = NIL;
}

/* Hangs the string at r in its tree and, on the way down, leaves the longest match in
   match_position and match_length. cmp starts at 1 because a root has only a right child. */
static void insert_node(int r) {
    int i, p, cmp = 1;
    unsigned char *key = &text_buf[r];
    p = N + 1 + key[0];
    rson[r] = lson[r] = NIL;
    match_length = 0;
    for (;;) {
        if (cmp >= 0) {
            if (rson[p] != NIL) p = rson[p];
            else { rson[p] = r; dad[r] = p; return; }
        } else {
            if (lson[p] != NIL) p = lson[p];
            else { lson[p] = r; dad[r] = p; return; }
        }
        for (i = 1; i < F; i++)
            if ((cmp = key[i] - text_buf[p + i]) != 0) break;
        if (i > match_length) {
            match_position = p;
            if ((match_length = i) >= F) break;
        }
    }
    /* All F bytes are equal, so r takes over p's place and links instead of becoming a second
       equal node. */
    dad[r] = dad[p]; lson[r] = lson[p]; rson[r] = rson[p];
    dad[lson[p]] = r; dad[rson[p]] = r;
    if (rson[dad[p]] == p) rson[dad[p]] = r; else lson[dad[p]] = r;
    dad[p] = NIL;
}

static void delete_node(int p) {
    int q;
    if (dad[p] == NIL) return;
    if (rson[p] == NIL) q = lson[p];
    else if (lson[p] == NIL) q = rson[p];
    else {
        /* With two children, the largest node of the left subtree replaces p, which keeps the
           order. */
        q = lson[p];
        if (rson[q] != NIL) {
            do { q = rson[q]; } while (rson[q] != NIL);
            rson[dad[q]] = lson[q]; dad[lson[q]] = dad[q];
            lson[q] = lson[p]; dad[lson[p]] = q;
        }
        rson[q] = rson[p]; dad[rson[p]] = q;
    }
    dad[q] = dad[p];
    if (rson[dad[p]] == p) rson[dad[p]] = q; else lson[dad[p]] = q;
    dad[p] = NIL;
}

static void encode(FILE *in, FILE *out) {
    int i, c, len, r, s, last_match_length, code_buf_ptr;
    unsigned char code_buf[17], mask;
    init_tree();
    code_buf[0] = 0;
    code_buf_ptr = mask = 1;
    /* s is the slot overwritten next, F ahead of r: (4078 + 18) & 4095 = 0. */
    s = 0; r = N - F;
    for (i = s; i < r; i++) text_buf[i] = ' ';
    for (len = 0; len < F && (c = getc(in)) != EOF; len++) text_buf[r + len] = (unsigned char)c;
    if (len == 0) return;
    for (i = 1; i <= F; i++) insert_node(r - i);
    insert_node(r);
    do {
        /* Near the end of the input a match may run into old bytes past the len that remain. */
        if (match_length > len) match_length = len;
        if (match_length <= THRESHOLD) {
            match_length = 1;
            code_buf[0] |= mask;
            code_buf[code_buf_ptr++] = text_buf[r];
        } else {
            /* Position 0xABC with length 10 becomes the bytes 0xBC and 0xA7: low position bits,
               then high position bits beside length - 3. */
            code_buf[code_buf_ptr++] = (unsigned char)match_position;
            code_buf[code_buf_ptr++] =
                (unsigned char)(((match_position >> 4) & 0xf0) | (match_length - (THRESHOLD + 1)));
        }
        if ((mask <<= 1) == 0) {
            for (i = 0; i < code_buf_ptr; i++) putc(code_buf[i], out);
            code_buf[0] = 0;
            code_buf_ptr = mask = 1;
        }
        last_match_length = match_length;
        for (i = 0; i < last_match_length && (c = getc(in)) != EOF; i++) {
            /* The old string must leave its tree before its bytes change, or the tree's order
               would break. */
            delete_node(s);
            text_buf[s] = (unsigned char)c;
            if (s < F - 1) text_buf[s + N] = (unsigned char)c;
            s = (s + 1) & (N - 1); r = (r + 1) & (N - 1);
            insert_node(r);
        }
        /* After the end of input the window still advances over the rest of the match, and len
           counts down to the loop's end. */
        while (i++ < last_match_length) {
            delete_node(s);
            s = (s + 1) & (N - 1); r = (r + 1) & (N - 1);
            if (--len) insert_node(r);
        }
    } while (len > 0);
    if (code_buf_ptr > 1)
        for (i = 0; i < code_buf_ptr; i++) putc(code_buf[i], out);
}

static void decode(FILE *in, FILE *out) {
    int i, j, k, r, c;
    unsigned int flags;
    for (i = 0; i < N - F; i++) text_buf[i] = ' ';
    r = N - F; flags = 0;
    for (;;) {
        /* The ones in 0xff00 count the tokens: after eight shifts bit 8 is clear and the next flag
           byte is read. */
        if (((flags >>= 1) & 256) == 0) {
            if ((c = getc(in)) == EOF) break;
            flags = (unsigned)c | 0xff00;
        }
        if (flags & 1) {
            if ((c = getc(in)) == EOF) break;
            putc(c, out);
            text_buf[r++] = (unsigned char)c; r &= (N - 1);
        } else {
            if ((i = getc(in)) == EOF) break;
            if ((j = getc(in)) == EOF) break;
            i |= ((j & 0xf0) << 4); j = (j & 0x0f) + THRESHOLD;
            /* Copies j + 1 bytes, one at a time, because a match may overlap the bytes it is
               producing. */
            for (k = 0; k <= j; k++) {
                c = text_buf[(i + k) & (N - 1)];
                putc(c, out);
                text_buf[r++] = (unsigned char)c; r &= (N - 1);
            }
        }
    }
}

int main(int argc, char **argv) {
    FILE *in, *out;
    if (argc != 4 || (strcmp(argv[1], "e") != 0 && strcmp(argv[1], "d") != 0)) {
        fprintf(stderr, "usage: lzss_tree_peer e|d IN OUT\n");
        return 2;
    }
    in = fopen(argv[2], "rb");
    out = fopen(argv[3], "wb");
    if (!in || !out) { perror("lzss_tree_peer"); return 1; }
    if (argv[1][0] == 'e') encode(in, out); else decode(in, out);
    fclose(in);
    return fclose(out) == 0 ? 0 : 1;
}
