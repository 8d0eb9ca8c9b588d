import { callFacility } from './core';

// The settings store "settings.json": the same store the back end reads, so
// a value set here is seen there at once. Changes are written to the file
// shortly after they are made; save() writes now.
export class Store {
  private constructor(private readonly path: string) {}

  static async load(path: string): Promise<Store> {
    await callFacility('store.load', { path });
    return new Store(path);
  }

  async get<T = unknown>(key: string): Promise<T | undefined> {
    const value = await callFacility<T | null>('store.get', { path: this.path, key });
    return value ?? undefined;
  }

  has(key: string): Promise<boolean> {
    return callFacility<boolean>('store.has', { path: this.path, key });
  }

  async set(key: string, value: unknown): Promise<void> {
    await callFacility('store.set', { path: this.path, key, value: value ?? null });
  }

  async save(): Promise<void> {
    await callFacility('store.save', { path: this.path });
  }
}
