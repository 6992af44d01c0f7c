; sinegen: a sine and square wave generator for a PIC18F66K80 at 64 MHz (16 MHz crystal,
; PLL on).
;
; 40000 times a second Timer2 steps a 32-bit phase and sends one point of a 4096-point
; waveform table, scaled by the attenuation, to a 12-bit SPI DAC. A 128x64 graphic LCD shows the
; frequency in large digits, and a command line on UART1 (115200 8N1) sets it:
;   F <hz>      frequency, 0-20000 Hz
;   N <note>    MIDI note, 0-127 (69: A4, 440 Hz)
;   A <tenths>  attenuation in 0.1 dB, 0-1000
;   W <wave>    waveform: 0 sine, 1 square (odd harmonics up to the 15th)
;   S           save the settings to EEPROM (CRC-16 checked at start-up)
;   C           CRC-32 of the program flash, to tell builds apart
;   ?           the commands
;
; Built for a serial boot loader at 0xF800: everything here stays below it, and the
; configuration words belong to the boot loader's build, which is why none are set here.
; Tables: sinegen-tables.inc, made by make_sinegen_tables.py.

        list    p=18f66k80
        #include <p18f66k80.inc>
        errorlevel -302                 ; SFRs are reached through the access bank
        radix   dec

; Port use
DAC_CS          equ     2               ; RC2: DAC chip select, active low
LCD_DI          equ     0               ; RB0: LCD data (1) or instruction (0)
LCD_E           equ     2               ; RB2: LCD enable strobe
LCD_CS1         equ     4               ; RB4: left half of the LCD (columns 0-63)
LCD_CS2         equ     5               ; RB5: right half (columns 64-127)

DAC_CONFIG      equ     0x30            ; channel A, unbuffered, gain 1, active
PHASE_STEP_1HZ  equ     107374          ; 2^32 / 40000, rounded down
MAX_HZ          equ     20000
MAX_NOTE        equ     127
MAX_TENTHS      equ     1000
MAX_WAVE        equ     1
RX_SIZE         equ     32              ; a power of two
LINE_MAX        equ     31
DEFAULT_HZ      equ     1000
DEFAULT_TENTHS  equ     60

; Access bank
        cblock  0x000
        phase:4                         ; sample ISR
        step:4
        gain:2
        wave_page                       ; high byte of the waveform table's address
        dac_out:2
        sample:2
        product:4
        isr_tblptr:3
        isr_tablat
        isr_prod:2
        low_w                           ; receive ISR
        low_status
        low_bsr
        rx_head
        rx_tail                         ; main loop from here on
        line_len
        freq:2
        tenths:2
        wave
        note
        num:3
        digit
        digit_seen
        divisor:2
        m_acc:4
        m_arg:2
        m_res:6
        crc:4
        addr:3
        count:2
        lcd_page
        lcd_col
        lcd_byte
        big_col
        big_chars
        ee_addr
        ms_count
        delay_count
        scratch
        endc

; Bank 1, reached through FSR0 (main loop) and FSR1 (receive ISR)
rx_ring         equ     0x100
line            equ     0x120
text            equ     0x140
settings        equ     0x160           ; freq:2, tenths:2, wave, crc16:2, as in EEPROM
SETTINGS_DATA   equ     5
SETTINGS_SIZE   equ     7

; TBLPTR = address
loadtbl macro   address
        movlw   UPPER (address)
        movwf   TBLPTRU, A
        movlw   HIGH (address)
        movwf   TBLPTRH, A
        movlw   LOW (address)
        movwf   TBLPTRL, A
        endm

; TBLPTR = base + PRODH:PRODL
tblindex macro  base
        movlw   LOW (base)
        addwf   PRODL, W, A
        movwf   TBLPTRL, A
        movlw   HIGH (base)
        addwfc  PRODH, W, A
        movwf   TBLPTRH, A
        movlw   UPPER (base)
        movwf   TBLPTRU, A
        movlw   0
        addwfc  TBLPTRU, F, A
        endm

; Sends a zero-terminated string from program memory.
send    macro   string
        loadtbl string
        rcall   uart_puts_rom
        endm

        org     0x0000
        goto    main

        org     0x0008
        goto    isr_sample

        org     0x0018
        goto    isr_receive

; ---------------------------------------------------------------------------------------
; High priority, 40 kHz: the sample computed last time goes out first, so the output
; does not jitter with the time the computation takes.
isr_sample:
        bcf     PIR1, TMR2IF, A
        movff   TBLPTRL, isr_tblptr     ; the main loop reads tables too
        movff   TBLPTRH, isr_tblptr+1
        movff   TBLPTRU, isr_tblptr+2
        movff   TABLAT, isr_tablat
        movff   PRODL, isr_prod
        movff   PRODH, isr_prod+1

        bcf     LATC, DAC_CS, A
        movf    dac_out+1, W, A
        rcall   spi_transfer
        movf    dac_out, W, A
        rcall   spi_transfer
        bsf     LATC, DAC_CS, A

        movf    step, W, A
        addwf   phase, F, A
        movf    step+1, W, A
        addwfc  phase+1, F, A
        movf    step+2, W, A
        addwfc  phase+2, F, A
        movf    step+3, W, A
        addwfc  phase+3, F, A

        ; The top 12 bits of the phase pick the point: byte offset phase >> 19, even.
        movff   phase+2, product
        movff   phase+3, product+1
        bcf     STATUS, C, A
        rrcf    product+1, F, A
        rrcf    product, F, A
        bcf     STATUS, C, A
        rrcf    product+1, F, A
        rrcf    product, F, A
        bcf     STATUS, C, A
        rrcf    product+1, F, A
        rrcf    product, F, A
        bcf     product, 0, A
        movf    product, W, A
        movwf   TBLPTRL, A
        movf    wave_page, W, A
        addwf   product+1, W, A
        movwf   TBLPTRH, A
        clrf    TBLPTRU, A              ; both tables lie below 0x10000
        tblrd*+
        movff   TABLAT, sample
        tblrd*
        movff   TABLAT, sample+1

        ; sample (signed Q15) * gain (Q15, positive): the top 16 bits of the product
        movf    sample, W, A
        mulwf   gain, A
        movff   PRODH, product+1
        movf    sample+1, W, A
        mulwf   gain+1, A
        movff   PRODL, product+2
        movff   PRODH, product+3
        movf    sample, W, A
        mulwf   gain+1, A
        movf    PRODL, W, A
        addwf   product+1, F, A
        movf    PRODH, W, A
        addwfc  product+2, F, A
        clrf    WREG, A
        addwfc  product+3, F, A
        movf    sample+1, W, A
        mulwf   gain, A
        movf    PRODL, W, A
        addwf   product+1, F, A
        movf    PRODH, W, A
        addwfc  product+2, F, A
        clrf    WREG, A
        addwfc  product+3, F, A
        btfss   sample+1, 7, A          ; a negative sample: subtract gain << 16
        bra     isr_scaled
        movf    gain, W, A
        subwf   product+2, F, A
        movf    gain+1, W, A
        subwfb  product+3, F, A
isr_scaled:
        ; +-16383 to +-2047, then centred on 2048 for the DAC
        rlcf    product+3, W, A
        rrcf    product+3, F, A
        rrcf    product+2, F, A
        rlcf    product+3, W, A
        rrcf    product+3, F, A
        rrcf    product+2, F, A
        rlcf    product+3, W, A
        rrcf    product+3, F, A
        rrcf    product+2, F, A
        movlw   0x08
        addwf   product+3, W, A
        andlw   0x0F
        iorlw   DAC_CONFIG
        movwf   dac_out+1, A
        movff   product+2, dac_out

        movff   isr_tblptr, TBLPTRL
        movff   isr_tblptr+1, TBLPTRH
        movff   isr_tblptr+2, TBLPTRU
        movff   isr_tablat, TABLAT
        movff   isr_prod, PRODL
        movff   isr_prod+1, PRODH
        retfie  FAST

spi_transfer:
        movwf   SSPBUF, A
spi_wait:
        btfss   SSPSTAT, BF, A
        bra     spi_wait
        movf    SSPBUF, W, A
        return

; ---------------------------------------------------------------------------------------
; Low priority: received bytes into the ring; a full ring drops them.
isr_receive:
        movwf   low_w, A
        movff   STATUS, low_status
        movff   BSR, low_bsr
        btfss   PIR1, RC1IF, A
        bra     isr_receive_done
        btfss   RCSTA1, OERR, A
        bra     isr_receive_byte
        bcf     RCSTA1, CREN, A         ; an overrun stops the receiver until it restarts
        bsf     RCSTA1, CREN, A
isr_receive_byte:
        lfsr    1, rx_ring
        movf    rx_head, W, A
        movff   RCREG1, PLUSW1
        incf    rx_head, W, A
        andlw   RX_SIZE - 1
        cpfseq  rx_tail, A
        movwf   rx_head, A
isr_receive_done:
        movff   low_bsr, BSR
        movf    low_w, W, A
        movff   low_status, STATUS
        retfie

; ---------------------------------------------------------------------------------------
main:
        rcall   init_hardware
        movlw   50                      ; the LCD needs time after power-up
        rcall   delay_ms
        rcall   lcd_init
        rcall   settings_load
        rcall   apply_freq
        rcall   apply_tenths
        rcall   apply_wave
        setf    note, A
        bsf     INTCON, GIEH, A
        bsf     INTCON, GIEL, A
        send    str_banner
        rcall   draw_screen
        rcall   prompt
main_loop:
        rcall   read_line
        bnc     main_loop
        rcall   run_command
        rcall   draw_screen
        rcall   prompt
        bra     main_loop

init_hardware:
        bsf     RCON, IPEN, A           ; priorities before any interrupt is enabled
        bsf     OSCTUNE, PLLEN, A
        clrf    ANCON0, A               ; all pins digital
        clrf    ANCON1, A
        clrf    LATB, A
        clrf    TRISB, A
        clrf    LATD, A
        clrf    TRISD, A
        movlw   (1 << DAC_CS)
        movwf   LATC, A
        movlw   b'10010011'             ; RC7 RX1 and RC4 SDI in, RC6 TX1, RC5 SDO, RC3 SCK, RC2 out
        movwf   TRISC, A

        movlw   b'01000000'             ; SPI: data on the rising edge
        movwf   SSPSTAT, A
        movlw   b'00100001'             ; SPI master, Fosc/16: 4 MHz
        movwf   SSPCON1, A

        movlw   b'00001000'             ; 16-bit baud rate generator
        movwf   BAUDCON1, A
        movlw   HIGH (138)              ; 64 MHz / (4 * 139) = 115108 baud, -0.08 %
        movwf   SPBRGH1, A
        movlw   LOW (138)
        movwf   SPBRG1, A
        movlw   b'00100100'             ; transmit, high speed
        movwf   TXSTA1, A
        movlw   b'10010000'             ; serial port on, receive
        movwf   RCSTA1, A
        clrf    rx_head, A
        clrf    rx_tail, A
        clrf    line_len, A
        bsf     PIE1, RC1IE, A
        bcf     IPR1, RC1IP, A

        clrf    phase, A
        clrf    phase+1, A
        clrf    phase+2, A
        clrf    phase+3, A
        movlw   0x08                    ; mid-scale until the first sample
        movwf   dac_out+1, A
        clrf    dac_out, A
        movlw   99                      ; 16 MHz / 4 / 100 = 40 kHz
        movwf   PR2, A
        movlw   b'00000101'             ; on, prescaler 4
        movwf   T2CON, A
        bsf     PIE1, TMR2IE, A
        bsf     IPR1, TMR2IP, A
        return

; ---------------------------------------------------------------------------------------
; Command line

prompt:
        send    str_prompt
        return

; Takes the received bytes; C set when a whole line is in `line`, zero-terminated.
read_line:
        movf    rx_tail, W, A
        cpfseq  rx_head, A
        bra     read_line_byte
        bcf     STATUS, C, A
        return
read_line_byte:
        lfsr    0, rx_ring
        movff   PLUSW0, digit
        incf    rx_tail, W, A
        andlw   RX_SIZE - 1
        movwf   rx_tail, A
        movlw   0x0D
        cpfseq  digit, A
        bra     read_line_edit
        send    str_newline
        lfsr    0, line
        movf    line_len, W, A
        clrf    PLUSW0, A
        clrf    line_len, A
        bsf     STATUS, C, A
        return
read_line_edit:
        movlw   0x08
        cpfseq  digit, A
        bra     read_line_delete
        bra     read_line_back
read_line_delete:
        movlw   0x7F
        cpfseq  digit, A
        bra     read_line_store
read_line_back:
        movf    line_len, F, A
        bz      read_line
        decf    line_len, F, A
        send    str_rubout
        bra     read_line
read_line_store:
        movlw   ' '                     ; other control bytes are ignored
        cpfslt  digit, A
        bra     read_line_room
        bra     read_line
read_line_room:
        movlw   LINE_MAX
        cpfslt  line_len, A
        bra     read_line
        lfsr    0, line
        movf    line_len, W, A
        movff   digit, PLUSW0
        incf    line_len, F, A
        movf    digit, W, A
        rcall   uart_putc               ; echo
        bra     read_line

run_command:
        lfsr    0, line
        movf    POSTINC0, W, A
        bz      command_done            ; an empty line
        xorlw   '?'
        bz      command_help
        xorlw   '?'
        andlw   0xDF                    ; upper case
        xorlw   'F'
        bz      command_freq
        xorlw   'F' ^ 'N'
        bz      command_note
        xorlw   'N' ^ 'A'
        bz      command_tenths
        xorlw   'A' ^ 'W'
        bz      command_wave
        xorlw   'W' ^ 'S'
        bz      command_save
        xorlw   'S' ^ 'C'
        bz      command_crc
command_error:
        send    str_error
command_done:
        return
command_ok:
        send    str_ok
        return

command_help:
        send    str_help
        return

command_freq:
        movlw   HIGH (MAX_HZ)
        movwf   divisor+1, A
        movlw   LOW (MAX_HZ)
        movwf   divisor, A
        rcall   parse_number
        bc      command_error
        movff   num, freq
        movff   num+1, freq+1
        setf    note, A
        rcall   apply_freq
        bra     command_ok

command_note:
        clrf    divisor+1, A
        movlw   MAX_NOTE
        movwf   divisor, A
        rcall   parse_number
        bc      command_error
        movff   num, note
        movf    note, W, A
        mullw   4
        tblindex note_table
        tblrd*+
        movff   TABLAT, m_acc
        tblrd*+
        movff   TABLAT, m_acc+1
        tblrd*+
        movff   TABLAT, m_acc+2
        tblrd*
        movff   TABLAT, m_acc+3
        rcall   set_step
        movlw   HIGH (40000)            ; the frequency shown: step * 40000 / 2^32
        movwf   m_arg+1, A
        movlw   LOW (40000)
        movwf   m_arg, A
        rcall   mul32x16
        movff   m_res+4, freq
        movff   m_res+5, freq+1
        btfss   m_res+3, 7, A           ; to the nearest hertz: A4 is 440, not 439
        bra     command_ok
        infsnz  freq, F, A
        incf    freq+1, F, A
        bra     command_ok

command_tenths:
        movlw   HIGH (MAX_TENTHS)
        movwf   divisor+1, A
        movlw   LOW (MAX_TENTHS)
        movwf   divisor, A
        rcall   parse_number
        bc      command_error
        movff   num, tenths
        movff   num+1, tenths+1
        rcall   apply_tenths
        bra     command_ok

command_wave:
        clrf    divisor+1, A
        movlw   MAX_WAVE
        movwf   divisor, A
        rcall   parse_number
        bc      command_error
        movff   num, wave
        rcall   apply_wave
        bra     command_ok

command_save:
        rcall   settings_save
        bra     command_ok

command_crc:
        rcall   flash_crc32
        send    str_crc
        movf    crc+3, W, A
        rcall   uart_hex
        movf    crc+2, W, A
        rcall   uart_hex
        movf    crc+1, W, A
        rcall   uart_hex
        movf    crc, W, A
        rcall   uart_hex
        send    str_newline
        return

; Reads a decimal number at FSR0 into num:2, at most divisor:2; C set on a bad number.
parse_number:
        clrf    num, A
        clrf    num+1, A
        clrf    num+2, A
        clrf    digit_seen, A
parse_space:
        movlw   ' '
        cpfseq  INDF0, A
        bra     parse_digit
        movf    POSTINC0, W, A
        bra     parse_space
parse_digit:
        movf    POSTINC0, W, A
        bz      parse_end
        addlw   0x100 - '0'
        movwf   digit, A
        movlw   10
        cpfslt  digit, A
        bra     parse_bad
        incf    digit_seen, F, A
        movlw   6                       ; past five digits, num:3 could overflow
        cpfslt  digit_seen, A
        bra     parse_bad
        movf    num, W, A               ; num = num * 10 + digit
        mullw   10
        movff   PRODL, m_res
        movff   PRODH, m_res+1
        movf    num+1, W, A
        mullw   10
        movf    PRODL, W, A
        addwf   m_res+1, F, A
        movf    PRODH, W, A
        movwf   m_res+2, A
        movf    num+2, W, A
        mullw   10
        movf    PRODL, W, A
        addwfc  m_res+2, F, A
        movf    digit, W, A
        addwf   m_res, W, A
        movwf   num, A
        movlw   0
        addwfc  m_res+1, W, A
        movwf   num+1, A
        movlw   0
        addwfc  m_res+2, W, A
        movwf   num+2, A
        bra     parse_digit
parse_end:
        movf    digit_seen, F, A
        bz      parse_bad
        movf    num+2, F, A
        bnz     parse_bad
        movf    num, W, A               ; divisor - num borrows when num is too large
        subwf   divisor, W, A
        movf    num+1, W, A
        subwfb  divisor+1, W, A
        bnc     parse_bad
        bcf     STATUS, C, A
        return
parse_bad:
        bsf     STATUS, C, A
        return

; ---------------------------------------------------------------------------------------
; Settings

; step = freq * 2^32 / 40000
apply_freq:
        movlw   LOW (PHASE_STEP_1HZ)
        movwf   m_acc, A
        movlw   HIGH (PHASE_STEP_1HZ)
        movwf   m_acc+1, A
        movlw   UPPER (PHASE_STEP_1HZ)
        movwf   m_acc+2, A
        clrf    m_acc+3, A
        movff   freq, m_arg
        movff   freq+1, m_arg+1
        rcall   mul32x16
        movff   m_res, m_acc
        movff   m_res+1, m_acc+1
        movff   m_res+2, m_acc+2
        movff   m_res+3, m_acc+3
        ; fall through
; The sample ISR reads step between its bytes: it must not see half an update.
set_step:
        bcf     INTCON, GIEH, A
        movff   m_acc, step
        movff   m_acc+1, step+1
        movff   m_acc+2, step+2
        movff   m_acc+3, step+3
        bsf     INTCON, GIEH, A
        return

apply_tenths:
        bcf     STATUS, C, A
        rlcf    tenths, W, A
        movwf   PRODL, A
        rlcf    tenths+1, W, A
        movwf   PRODH, A
        tblindex gain_table
        tblrd*+
        movff   TABLAT, m_acc
        tblrd*
        bcf     INTCON, GIEH, A
        movff   m_acc, gain
        movff   TABLAT, gain+1
        bsf     INTCON, GIEH, A
        return

apply_wave:
        movlw   HIGH (sine_table)
        btfsc   wave, 0, A
        movlw   HIGH (square_table)
        movwf   wave_page, A            ; one byte: the sample ISR sees the old or the new
        return

settings_load:
        lfsr    0, settings
        clrf    ee_addr, A
settings_read:
        movf    ee_addr, W, A
        rcall   ee_read
        movwf   POSTINC0, A
        incf    ee_addr, F, A
        movlw   SETTINGS_SIZE
        cpfseq  ee_addr, A
        bra     settings_read
        rcall   settings_crc
        lfsr    0, settings + SETTINGS_DATA
        movf    POSTINC0, W, A
        cpfseq  crc, A
        bra     settings_default
        movf    INDF0, W, A
        cpfseq  crc+1, A
        bra     settings_default
        lfsr    0, settings
        movff   POSTINC0, freq
        movff   POSTINC0, freq+1
        movff   POSTINC0, tenths
        movff   POSTINC0, tenths+1
        movf    INDF0, W, A
        andlw   MAX_WAVE
        movwf   wave, A
        return
settings_default:                       ; blank or damaged EEPROM
        movlw   HIGH (DEFAULT_HZ)
        movwf   freq+1, A
        movlw   LOW (DEFAULT_HZ)
        movwf   freq, A
        clrf    tenths+1, A
        movlw   DEFAULT_TENTHS
        movwf   tenths, A
        clrf    wave, A
        return

settings_save:
        lfsr    0, settings
        movff   freq, POSTINC0
        movff   freq+1, POSTINC0
        movff   tenths, POSTINC0
        movff   tenths+1, POSTINC0
        movff   wave, POSTINC0
        rcall   settings_crc
        lfsr    0, settings + SETTINGS_DATA
        movff   crc, POSTINC0
        movff   crc+1, POSTINC0
        lfsr    0, settings
        clrf    ee_addr, A
settings_write:
        movf    POSTINC0, W, A
        rcall   ee_write
        incf    ee_addr, F, A
        movlw   SETTINGS_SIZE
        cpfseq  ee_addr, A
        bra     settings_write
        return

; CRC-16/CCITT of the settings' data bytes into crc:2 (crc+1 high)
settings_crc:
        setf    crc, A
        setf    crc+1, A
        lfsr    0, settings
        movlw   SETTINGS_DATA
        movwf   count, A
settings_crc_byte:
        movf    POSTINC0, W, A
        rcall   crc16_byte
        decfsz  count, F, A
        bra     settings_crc_byte
        return

; crc = (crc << 8) ^ table[(crc >> 8) ^ W]
crc16_byte:
        xorwf   crc+1, W, A
        mullw   2
        tblindex crc16_table
        tblrd*+
        movff   TABLAT, scratch
        tblrd*
        movf    TABLAT, W, A
        xorwf   crc, W, A
        movwf   crc+1, A
        movff   scratch, crc
        return

ee_read:
        movwf   EEADR, A
        clrf    EEADRH, A
        bcf     EECON1, EEPGD, A
        bcf     EECON1, CFGS, A
        bsf     EECON1, RD, A
        movf    EEDATA, W, A
        return

ee_write:
        movwf   EEDATA, A
        movff   ee_addr, EEADR
        clrf    EEADRH, A
        bcf     EECON1, EEPGD, A
        bcf     EECON1, CFGS, A
        bsf     EECON1, WREN, A
        bcf     INTCON, GIEH, A         ; nothing may come between the unlock writes
        movlw   0x55
        movwf   EECON2, A
        movlw   0xAA
        movwf   EECON2, A
        bsf     EECON1, WR, A
        bsf     INTCON, GIEH, A
ee_write_wait:
        btfsc   EECON1, WR, A
        bra     ee_write_wait
        bcf     EECON1, WREN, A
        return

; ---------------------------------------------------------------------------------------
; Arithmetic and checksums

; m_res:6 = m_acc:4 * m_arg:2
mul32x16:
        clrf    m_res, A
        clrf    m_res+1, A
        clrf    m_res+2, A
        clrf    m_res+3, A
        clrf    m_res+4, A
        clrf    m_res+5, A
        movf    m_acc, W, A
        mulwf   m_arg, A
        lfsr    2, m_res
        rcall   add_product
        movf    m_acc, W, A
        mulwf   m_arg+1, A
        lfsr    2, m_res+1
        rcall   add_product
        movf    m_acc+1, W, A
        mulwf   m_arg, A
        lfsr    2, m_res+1
        rcall   add_product
        movf    m_acc+1, W, A
        mulwf   m_arg+1, A
        lfsr    2, m_res+2
        rcall   add_product
        movf    m_acc+2, W, A
        mulwf   m_arg, A
        lfsr    2, m_res+2
        rcall   add_product
        movf    m_acc+2, W, A
        mulwf   m_arg+1, A
        lfsr    2, m_res+3
        rcall   add_product
        movf    m_acc+3, W, A
        mulwf   m_arg, A
        lfsr    2, m_res+3
        rcall   add_product
        movf    m_acc+3, W, A
        mulwf   m_arg+1, A
        lfsr    2, m_res+4
        ; fall through
; Adds PRODH:PRODL at FSR2 and carries up to the end of m_res.
add_product:
        movf    PRODL, W, A
        addwf   POSTINC2, F, A
        movf    PRODH, W, A
        addwfc  POSTINC2, F, A
add_product_carry:
        movlw   LOW (m_res + 6)         ; neither movlw, cpfslt nor bra touch the carry
        cpfslt  FSR2L, A
        return
        movlw   0
        addwfc  POSTINC2, F, A
        bra     add_product_carry

; CRC-32 of the program flash 0x0000-0xF7FF into crc:4 (crc low byte first)
flash_crc32:
        setf    crc, A
        setf    crc+1, A
        setf    crc+2, A
        setf    crc+3, A
        clrf    addr, A
        clrf    addr+1, A
        clrf    addr+2, A
flash_crc32_byte:
        movff   addr, TBLPTRL
        movff   addr+1, TBLPTRH
        movff   addr+2, TBLPTRU
        tblrd*
        movf    TABLAT, W, A
        xorwf   crc, W, A               ; index = (crc ^ byte) & 0xFF
        mullw   4
        tblindex crc32_table
        tblrd*+                         ; crc = (crc >> 8) ^ table[index]
        movf    TABLAT, W, A
        xorwf   crc+1, W, A
        movwf   crc, A
        tblrd*+
        movf    TABLAT, W, A
        xorwf   crc+2, W, A
        movwf   crc+1, A
        tblrd*+
        movf    TABLAT, W, A
        xorwf   crc+3, W, A
        movwf   crc+2, A
        tblrd*
        movff   TABLAT, crc+3
        infsnz  addr, F, A
        incf    addr+1, F, A
        movlw   0xF8
        cpfseq  addr+1, A
        bra     flash_crc32_byte
        comf    crc, F, A
        comf    crc+1, F, A
        comf    crc+2, F, A
        comf    crc+3, F, A
        return

; Writes num:2 as five characters at FSR0, leading zeros as spaces.
format_number:
        clrf    digit_seen, A
        movlw   HIGH (10000)
        movwf   divisor+1, A
        movlw   LOW (10000)
        movwf   divisor, A
        rcall   format_digit
        movlw   HIGH (1000)
        movwf   divisor+1, A
        movlw   LOW (1000)
        movwf   divisor, A
        rcall   format_digit
        clrf    divisor+1, A
        movlw   100
        movwf   divisor, A
        rcall   format_digit
        movlw   10
        movwf   divisor, A
        rcall   format_digit
        movf    num, W, A
        addlw   '0'
        movwf   POSTINC0, A
        return
format_digit:
        clrf    digit, A
format_subtract:
        movf    divisor, W, A
        subwf   num, F, A
        movf    divisor+1, W, A
        subwfb  num+1, F, A
        bnc     format_restore
        incf    digit, F, A
        bra     format_subtract
format_restore:
        movf    divisor, W, A
        addwf   num, F, A
        movf    divisor+1, W, A
        addwfc  num+1, F, A
        movf    digit, W, A
        iorwf   digit_seen, F, A
        bnz     format_put
        movlw   ' '
        movwf   POSTINC0, A
        return
format_put:
        addlw   '0'
        movwf   POSTINC0, A
        return

; ---------------------------------------------------------------------------------------
; UART

uart_putc:
        btfss   TXSTA1, TRMT, A
        bra     uart_putc
        movwf   TXREG1, A
        return

uart_puts_rom:
        tblrd*+
        movf    TABLAT, W, A
        bz      uart_puts_done
        rcall   uart_putc
        bra     uart_puts_rom
uart_puts_done:
        return

uart_hex:
        movwf   digit, A
        swapf   digit, W, A
        rcall   hex_digit
        rcall   uart_putc
        movf    digit, W, A
        rcall   hex_digit
        bra     uart_putc
hex_digit:
        andlw   0x0F
        addlw   0x100 - 10
        btfsc   STATUS, C, A
        addlw   'A' - '0' - 10
        addlw   '0' + 10
        return

; ---------------------------------------------------------------------------------------
; LCD: two 64x64 halves, written only (R/W tied low), so each write waits out the busy time.

lcd_init:
        movlw   (1 << LCD_CS1) | (1 << LCD_CS2)
        movwf   LATB, A
        movlw   0x3F                    ; display on
        rcall   lcd_command
        movlw   0xC0                    ; start line 0
        rcall   lcd_command
        clrf    lcd_page, A
lcd_clear_page:
        clrf    lcd_col, A
        rcall   lcd_goto
lcd_clear_column:
        movlw   0
        rcall   lcd_put_column
        btfss   lcd_col, 7, A
        bra     lcd_clear_column
        incf    lcd_page, F, A
        btfss   lcd_page, 3, A
        bra     lcd_clear_page
        return

; Selects the half that holds lcd_col and sets its page and column.
lcd_goto:
        bcf     LATB, LCD_CS1, A
        bcf     LATB, LCD_CS2, A
        btfss   lcd_col, 6, A
        bsf     LATB, LCD_CS1, A
        btfsc   lcd_col, 6, A
        bsf     LATB, LCD_CS2, A
        movf    lcd_page, W, A
        andlw   0x07
        iorlw   0xB8
        rcall   lcd_command
        movf    lcd_col, W, A
        andlw   0x3F
        iorlw   0x40
        ; fall through
lcd_command:
        bcf     LATB, LCD_DI, A
        bra     lcd_write
lcd_data:
        bsf     LATB, LCD_DI, A
lcd_write:
        movwf   LATD, A
        bsf     LATB, LCD_E, A
        movlw   3                       ; E high for at least 450 ns
        movwf   delay_count, A
lcd_strobe:
        decfsz  delay_count, F, A
        bra     lcd_strobe
        bcf     LATB, LCD_E, A
        movlw   27                      ; about 5 us of busy time
        movwf   delay_count, A
lcd_busy:
        decfsz  delay_count, F, A
        bra     lcd_busy
        return

; One column of 8 pixels at (lcd_page, lcd_col); past column 127 it is dropped.
lcd_put_column:
        btfsc   lcd_col, 7, A
        return
        movwf   lcd_byte, A
        movf    lcd_col, W, A
        andlw   0x3F
        btfsc   STATUS, Z, A            ; the other half takes over at column 64
        rcall   lcd_goto
        movf    lcd_byte, W, A
        rcall   lcd_data
        incf    lcd_col, F, A
        return

; The 5x7 glyph of the character in W and a blank column; unknown characters show as '?'.
lcd_char:
        movwf   digit, A
        movlw   ' '
        cpfslt  digit, A
        bra     lcd_char_high
        bra     lcd_char_unknown
lcd_char_high:
        movlw   '~'
        cpfsgt  digit, A
        bra     lcd_char_known
lcd_char_unknown:
        movlw   '?'
        movwf   digit, A
lcd_char_known:
        movf    digit, W, A
        addlw   0x100 - ' '
        mullw   5
        tblindex font5x7
        movlw   5
        movwf   count, A
lcd_char_column:
        tblrd*+
        movf    TABLAT, W, A
        rcall   lcd_put_column
        decfsz  count, F, A
        bra     lcd_char_column
        movlw   0
        bra     lcd_put_column

; Zero-terminated string from program memory at TBLPTR, at (lcd_page, lcd_col).
lcd_puts_rom:
        tblrd*+
        movf    TABLAT, W, A
        bz      lcd_puts_done
        movff   TBLPTRL, addr
        movff   TBLPTRH, addr+1
        movff   TBLPTRU, addr+2
        rcall   lcd_char
        movff   addr, TBLPTRL
        movff   addr+1, TBLPTRH
        movff   addr+2, TBLPTRU
        bra     lcd_puts_rom
lcd_puts_done:
        return

; Zero-terminated string at FSR0, small or big (big_chars set) glyphs.
lcd_puts_ram:
        movf    POSTINC0, W, A
        bz      lcd_puts_done
        btfsc   big_chars, 0, A
        bra     lcd_puts_big
        rcall   lcd_char
        bra     lcd_puts_ram
lcd_puts_big:
        rcall   lcd_big_char
        bra     lcd_puts_ram

; The 10x14 glyph of W over pages lcd_page and lcd_page + 1, then two blank columns.
lcd_big_char:
        addlw   0x100 - ' '
        mullw   20
        tblindex font10x14
        movff   lcd_col, big_col
        rcall   lcd_goto
        rcall   lcd_big_half            ; low bytes: the top page
        movlw   0x100 - 20
        addwf   TBLPTRL, F, A
        movlw   0xFF
        addwfc  TBLPTRH, F, A
        addwfc  TBLPTRU, F, A
        tblrd*+                         ; from the high byte of the first column
        incf    lcd_page, F, A
        movff   big_col, lcd_col
        rcall   lcd_goto
        rcall   lcd_big_half
        decf    lcd_page, F, A
        movlw   12
        addwf   big_col, W, A
        movwf   lcd_col, A
        bra     lcd_goto
lcd_big_half:
        movlw   10
        movwf   count, A
lcd_big_column:
        tblrd*+
        movf    TABLAT, W, A
        rcall   lcd_put_column
        tblrd*+                         ; the other page's byte
        decfsz  count, F, A
        bra     lcd_big_column
        movlw   0
        rcall   lcd_put_column
        movlw   0
        bra     lcd_put_column

draw_screen:
        clrf    lcd_page, A
        clrf    lcd_col, A
        rcall   lcd_goto
        loadtbl str_title
        rcall   lcd_puts_rom
        loadtbl str_sine
        btfss   wave, 0, A
        bra     draw_wave
        loadtbl str_square
draw_wave:
        rcall   lcd_puts_rom

        lfsr    0, text                 ; "20000 Hz" in big digits
        movff   freq, num
        movff   freq+1, num+1
        rcall   format_number
        movlw   ' '
        movwf   POSTINC0, A
        movlw   'H'
        movwf   POSTINC0, A
        movlw   'z'
        movwf   POSTINC0, A
        clrf    INDF0, A
        movlw   2
        movwf   lcd_page, A
        clrf    lcd_col, A
        rcall   lcd_goto
        setf    big_chars, A
        lfsr    0, text
        rcall   lcd_puts_ram
        clrf    big_chars, A

        lfsr    0, text                 ; "atten   12.5 dB"
        movff   tenths, num
        movff   tenths+1, num+1
        rcall   format_number
        movff   text + 4, text + 5      ; 125 -> 12.5
        movlw   '.'
        movff   WREG, text + 4
        lfsr    0, text + 3             ; 5 -> 0.5
        movlw   ' '
        cpfseq  INDF0, A
        bra     draw_units
        movlw   '0'
        movwf   INDF0, A
draw_units:
        lfsr    0, text + 6
        movlw   ' '
        movwf   POSTINC0, A
        movlw   'd'
        movwf   POSTINC0, A
        movlw   'B'
        movwf   POSTINC0, A
        clrf    INDF0, A
        movlw   5
        movwf   lcd_page, A
        clrf    lcd_col, A
        rcall   lcd_goto
        loadtbl str_level
        rcall   lcd_puts_rom
        lfsr    0, text
        rcall   lcd_puts_ram

        movlw   7
        movwf   lcd_page, A
        clrf    lcd_col, A
        rcall   lcd_goto
        loadtbl str_hint
        rcall   lcd_puts_rom
        return

delay_ms:
        movwf   ms_count, A
delay_ms_loop:
        movlw   21                      ; 21 * 256 * 3 cycles: 1.008 ms at 16 MIPS
        movwf   count+1, A
delay_ms_middle:
        clrf    delay_count, A
delay_ms_inner:
        decfsz  delay_count, F, A
        bra     delay_ms_inner
        decfsz  count+1, F, A
        bra     delay_ms_middle
        decfsz  ms_count, F, A
        bra     delay_ms_loop
        return

; ---------------------------------------------------------------------------------------
; Texts

str_banner:
        db      0x0D, 0x0A, "sinegen 1.3 - sine generator, 40000 samples/s, 12-bit DAC"
        db      0x0D, 0x0A, "Type ? for the commands.", 0x0D, 0x0A, 0
str_prompt:
        db      "> ", 0
str_newline:
        db      0x0D, 0x0A, 0
str_rubout:
        db      0x08, " ", 0x08, 0
str_ok:
        db      "OK", 0x0D, 0x0A, 0
str_error:
        db      "? not understood: type ? for the commands", 0x0D, 0x0A, 0
str_crc:
        db      "CRC-32 of 0x0000-0xF7FF: ", 0
str_help:
        db      "F <hz>      frequency, 0-20000 Hz", 0x0D, 0x0A
        db      "N <note>    MIDI note, 0-127 (69: A4, 440 Hz)", 0x0D, 0x0A
        db      "A <tenths>  attenuation in 0.1 dB, 0-1000 (60: -6.0 dB)", 0x0D, 0x0A
        db      "W <wave>    waveform: 0 sine, 1 square", 0x0D, 0x0A
        db      "S           save frequency, attenuation and waveform", 0x0D, 0x0A
        db      "C           CRC-32 of the program flash", 0x0D, 0x0A
        db      "?           this list", 0x0D, 0x0A, 0
str_title:
        db      "SINEGEN 1.3  ", 0
str_sine:
        db      "  sine", 0
str_square:
        db      "square", 0
str_level:
        db      "atten ", 0
str_hint:
        db      "F N A W S C ? 115200", 0

        #include "sinegen-tables.inc"

        org     0xF7E0
version:
        db      "sinegen 1.3.0", 0

        end
