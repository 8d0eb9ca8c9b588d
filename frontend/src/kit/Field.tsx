import type { InputHTMLAttributes, SelectHTMLAttributes } from 'react';
import { classNames } from './classNames';
import styles from './Field.module.css';

// A single-line text field.
export function TextInput({ className, type = 'text', ...rest }: InputHTMLAttributes<HTMLInputElement>) {
  return <input type={type} className={classNames(styles.field, className)} {...rest} />;
}

export interface SelectOption {
  value: string;
  label: string;
}

export interface SelectProps extends Omit<SelectHTMLAttributes<HTMLSelectElement>, 'onChange'> {
  options: SelectOption[];
  onChange: (value: string) => void;
}

// A drop-down.
export function Select({ options, onChange, className, ...rest }: SelectProps) {
  return (
    <select
      className={classNames(styles.field, styles.select, className)}
      onChange={(event) => onChange(event.target.value)}
      {...rest}
    >
      {options.map((option) => (
        <option key={option.value} value={option.value}>
          {option.label}
        </option>
      ))}
    </select>
  );
}
