; Small PIC18F66K80 application used as a test fixture: a reset vector,
; interrupt vectors, a main loop that blinks port D from a lookup table,
; a version string near the top of the application area, configuration
; words, ID locations and EEPROM data.
        list    p=18f66k80
        #include <p18f66k80.inc>
        errorlevel -302                 ; SFRs are reached through the access bank

        CONFIG  RETEN = OFF, INTOSCSEL = HIGH, SOSCSEL = DIG, XINST = OFF
        CONFIG  FOSC = HS1, PLLCFG = ON, FCMEN = OFF, IESO = OFF
        CONFIG  PWRTEN = ON, BOREN = SBORDIS, BORV = 1
        CONFIG  WDTEN = OFF, WDTPS = 1024
        CONFIG  CANMX = PORTB, MCLRE = ON
        CONFIG  STVREN = ON, BBSIZ = BB2K
        CONFIG  CP0 = OFF, CP1 = OFF, CP2 = OFF, CP3 = OFF, CPB = OFF, CPD = OFF
        CONFIG  WRT0 = OFF, WRT1 = OFF, WRT2 = OFF, WRT3 = OFF
        CONFIG  WRTC = OFF, WRTB = OFF, WRTD = OFF
        CONFIG  EBTR0 = OFF, EBTR1 = OFF, EBTR2 = OFF, EBTR3 = OFF, EBTRB = OFF


        cblock  0x000
        index
        delay1
        delay2
        endc

        org     0x0000
        goto    main

        org     0x0008
        goto    isr_high

        org     0x0018
        goto    isr_low

isr_high:
        bcf     PIR1, TMR1IF, A
        retfie  FAST

isr_low:
        retfie

        org     0x0100
main:
        clrf    TRISD, A
        clrf    LATD, A
        clrf    index, A
loop:
        movf    index, W, A
        rcall   pattern
        movwf   LATD, A
        rcall   wait
        incf    index, F, A
        movlw   .8
        cpfslt  index, A
        clrf    index, A
        bra     loop

wait:
        setf    delay1, A
wait1:
        setf    delay2, A
wait2:
        decfsz  delay2, F, A
        bra     wait2
        decfsz  delay1, F, A
        bra     wait1
        return

pattern:
        addwf   WREG, W, A
        addwf   PCL, F, A
        retlw   b'00000001'
        retlw   b'00000011'
        retlw   b'00000111'
        retlw   b'00001111'
        retlw   b'00011111'
        retlw   b'00111111'
        retlw   b'01111111'
        retlw   b'11111111'

        org     0x1F30
table:
        db      "Kelvarin fixture lookup table, crossing a block edge", 0
        dw      0x1234, 0x5678, 0x9ABC, 0xDEF0, 0x0FFF

        org     0xF7E0
version:
        db      "FW 2.0.0", 0

        errorlevel -220                 ; gpasm has no PIC18 ID-location directive
        org     0x200000                ; ID locations
        db      "KV", 0x02, 0x00
        errorlevel +220

        org     0xF00000
        de      "cfg", 0x01, 0x02, 0x03
        de      0xAA, 0x55

        end
