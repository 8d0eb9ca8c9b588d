import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { ConsolePlaceholder } from './ConsolePlaceholder';

describe('the console placeholder', () => {
  it.each([
    ['ctrl+alt+m', 'Start a meeting and the live console opens here. You can also press CTRL + ALT + M from anywhere.'],
    [' ctrl + shift+space ', 'Start a meeting and the live console opens here. You can also press CTRL + SHIFT + SPACE from anywhere.'],
    ['', 'Start a meeting and the live console opens here.'],
    [' + ', 'Start a meeting and the live console opens here.'],
  ])('with the meeting shortcut %j reads %j', (hotkey, text) => {
    render(<ConsolePlaceholder meetingHotkey={hotkey} onStartMeeting={() => {}} />);
    expect(screen.getByText(/^Start a meeting and/)).toHaveTextContent(new RegExp(`^${text.replace(/[.+]/g, '\\$&')}$`));
  });
});
