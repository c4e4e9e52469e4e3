; Master boot record written by the legacy partition preparation.
;
; The BIOS loads this sector at 0000:7C00 and jumps to it with the boot drive in DL.
; The code moves itself to 0000:0600, looks for the one active entry of the partition
; table, reads that partition's first sector to 0000:7C00 (extended disk reads when the
; BIOS offers them, CHS reads otherwise, five attempts with a disk reset in between)
; and jumps to it with DL = boot drive and DS:SI = the active entry. It shows
;   "Invalid partition table"        an entry whose boot flag is neither 00 nor 80, or
;                                    more than one active entry,
;   "Error loading operating system" the partition's first sector cannot be read,
;   "Missing operating system"       that sector lacks the 55 AA signature.
; With no active entry it hands over to the BIOS (INT 18h: try the next boot device).
;
; The three messages sit at fixed places: the bytes at 0x1B5..0x1B7 hold the low bytes
; of their offsets in the relocated sector (0x72C, 0x744, 0x763), and the code finds the
; texts through those bytes. 0x1B8 holds the disk signature, 0x1BE the (empty) table.

bits 16
org 0x0600

RELOC       equ 0x0600
LOAD        equ 0x7C00
TABLE       equ RELOC + 0x1BE
MSG_LOW     equ RELOC + 0x1B5
MSG_PAGE    equ (RELOC + 0x100) >> 8    ; high byte of every message offset
ATTEMPTS    equ 5

start:
        cli
        xor     ax, ax
        mov     ss, ax
        mov     sp, LOAD
        mov     ds, ax
        mov     es, ax
        sti
        cld
        mov     si, LOAD
        mov     di, RELOC
        mov     cx, 256
        rep movsw
        jmp     0x0000:relocated

relocated:
        mov     [drive], dl
        mov     si, TABLE
        mov     cx, 4
        xor     bx, bx                  ; the active entry, 0 while none is found
.scan:
        mov     al, [si]
        cmp     al, 0x80
        je      .active
        test    al, al
        jnz     invalid
        jmp     .next
.active:
        test    bx, bx
        jnz     invalid                 ; a second active entry
        mov     bx, si
.next:
        add     si, 16
        loop    .scan
        test    bx, bx
        jnz     load
        int     0x18                    ; nothing to boot here
        jmp     halt

load:
        mov     [entry], bx
        mov     di, ATTEMPTS
.attempt:
        mov     ah, 0x41                ; are the extended disk services there?
        mov     bx, 0x55AA
        mov     dl, [drive]
        int     0x13
        jc      .chs
        cmp     bx, 0xAA55
        jne     .chs
        test    cl, 1                   ; packet interface supported
        jz      .chs
        mov     si, [entry]
        mov     ax, [si + 8]            ; first sector of the partition (LBA)
        mov     [packet_lba], ax
        mov     ax, [si + 10]
        mov     [packet_lba + 2], ax
        mov     si, packet
        mov     ah, 0x42
        mov     dl, [drive]
        int     0x13
        jnc     .loaded
        jmp     .again
.chs:
        mov     si, [entry]
        mov     dh, [si + 1]            ; head
        mov     cx, [si + 2]            ; sector and cylinder
        mov     bx, LOAD
        mov     ax, 0x0201              ; read one sector
        mov     dl, [drive]
        int     0x13
        jnc     .loaded
.again:
        xor     ah, ah                  ; reset the disk and try again
        mov     dl, [drive]
        int     0x13
        dec     di
        jnz     .attempt
        mov     bl, 1                   ; "Error loading operating system"
        jmp     show
.loaded:
        mov     bl, 2                   ; "Missing operating system"
        cmp     word [LOAD + 0x1FE], 0xAA55
        jne     show
        mov     si, [entry]
        mov     dl, [drive]
        jmp     0x0000:LOAD

invalid:
        mov     bl, 0                   ; "Invalid partition table"
show:
        xor     bh, bh
        mov     al, [MSG_LOW + bx]
        mov     ah, MSG_PAGE
        mov     si, ax
.print:
        lodsb
        test    al, al
        jz      halt
        mov     ah, 0x0E                ; teletype output
        mov     bx, 0x0007
        int     0x10
        jmp     .print
halt:
        hlt
        jmp     halt

packet:                                 ; extended read: one sector to 0000:7C00
        db      0x10, 0
        dw      1
        dw      LOAD, 0
packet_lba:
        dd      0, 0
drive:  db      0
entry:  dw      0

        times   0x12C - ($ - $$) db 0
        db      "Invalid partition table", 0
        times   0x144 - ($ - $$) db 0
        db      "Error loading operating system", 0
        times   0x163 - ($ - $$) db 0
        db      "Missing operating system", 0

        times   0x1B5 - ($ - $$) db 0
        db      0x2C, 0x44, 0x63        ; low bytes of the message offsets
        db      0x49, 0x2E, 0x73, 0xB1  ; disk signature
        dw      0
        times   64 db 0                 ; partition table, empty
        db      0x55, 0xAA
