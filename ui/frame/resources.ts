/**
 * Records read once at start and shared by every page: six command
 * resources and the update status. Each keeps its last good record when a
 * later read fails.
 */
import { checkUpdate, failureText, readCommand, type CommandResult, type ReadCommandName, type UpdateStatus } from "../client";
import { Observable } from "./observable";

export interface ResourceState<T> {
  /** The last result, null before the first success. */
  data: T | null;
  /** The last failure text, null after a success. */
  error: string | null;
  /** True until the first read ends, and during every reload. */
  loading: boolean;
}

/** One read command's latest result. */
export class CommandResource<C extends ReadCommandName> extends Observable<ResourceState<CommandResult<C>>> {
  private running = 0;

  constructor(
    readonly command: C,
    private readonly read: (command: C) => Promise<CommandResult<C>> = readCommand,
  ) {
    super({ data: null, error: null, loading: true });
    void this.reload();
  }

  /** Reads the command again. Never rejects; a failure lands in `error`. */
  readonly reload = async (): Promise<void> => {
    this.running += 1;
    this.update({ loading: true });
    try {
      const data = await this.read(this.command);
      this.running -= 1;
      this.update({ data, error: null, loading: this.running > 0 });
    } catch (error) {
      this.running -= 1;
      this.update({ error: failureText(error), loading: this.running > 0 });
    }
  };
}

export interface UpdateResourceState {
  data: UpdateStatus | null;
  error: string | null;
  /** A read of the update status is running. */
  checking: boolean;
}

/** The application's update status: read at start, checked again on request. */
export class UpdateResource extends Observable<UpdateResourceState> {
  private running = 0;

  constructor(
    private readonly readStatus: () => Promise<UpdateStatus> = () => readCommand("update_status"),
    private readonly forceCheck: () => Promise<UpdateStatus> = checkUpdate,
  ) {
    super({ data: null, error: null, checking: false });
    void this.run(this.readStatus);
  }

  /** Forces a fresh check. Never rejects. */
  readonly checkNow = (): Promise<void> => this.run(this.forceCheck);

  private async run(read: () => Promise<UpdateStatus>): Promise<void> {
    this.running += 1;
    this.update({ checking: true });
    try {
      const data = await read();
      this.running -= 1;
      this.update({ data, error: null, checking: this.running > 0 });
    } catch (error) {
      this.running -= 1;
      this.update({ error: failureText(error), checking: this.running > 0 });
    }
  }
}
