; The grain load of the "worst" benchmark, rendered by Csound's grain2 opcode for comparison:
; eight streams of twelve overlapping 0.3-second Hann-windowed grains reading a 2048-sample
; single-cycle table with random pitch deviation, 48 kHz stereo, rendered offline with no output.
<CsoundSynthesizer>
<CsOptions>
-n -d -m0
</CsOptions>
<CsInstruments>
sr = 48000
ksmps = 512
nchnls = 2
0dbfs = 1

; 2048-sample single cycle (a band-limited triangle-like mix) and a Hann window.
giWave ftgen 1, 0, 2048, 10, 1, 0, -0.111, 0, 0.04
giWindow ftgen 2, 0, 16384, 20, 2, 1

instr 1
  icps = cpsmidinn(p4)
  ; grain2: frequency, bipolar random deviation in Hz (about seven semitones), grain length,
  ; overlapping grains, wave table, window table.
  aGrains grain2 icps, icps * 0.5, 0.3, 12, giWave, giWindow
  aGrains = aGrains * 0.05
  outs aGrains, aGrains
endin
</CsInstruments>
<CsScore>
#define SECONDS #60#
i 1 0 $SECONDS 36
i 1 0 $SECONDS 43
i 1 0 $SECONDS 48
i 1 0 $SECONDS 55
i 1 0 $SECONDS 60
i 1 0 $SECONDS 64
i 1 0 $SECONDS 67
i 1 0 $SECONDS 72
e
</CsScore>
</CsoundSynthesizer>
