import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { PHASE_NAMES, phaseName } from './phases';

describe('phase names', () => {
  it('names every kind the core reports in words', () => {
    // The kinds as the core declares them, read from its header so a new kind is not missed.
    const header = readFileSync(new URL('../../../libs/api-core/include/api_core/http/timeline.hpp', import.meta.url), 'utf8');
    const body = /enum class PhaseKind : std::uint8_t \{([^}]*)\}/.exec(header)?.[1] ?? '';
    const kinds = body.split(',').map((k) => k.trim()).filter(Boolean);
    expect(kinds.length).toBeGreaterThan(20);
    expect(kinds.filter((k) => !(k in PHASE_NAMES))).toEqual([]);
    for (const k of kinds) expect(phaseName(k)).not.toMatch(/_/);
  });

  it('shows an unknown kind as words', () => {
    expect(phaseName('quic_handshake')).toBe('Quic handshake');
    expect(phaseName('')).toBe('Unnamed phase');
  });
});
